// The application's JavaScript, shipped in the package as main.jsbundle: a small player. At launch
// it queues the package's sample tracks and plays them; a link that names an audio source (a file,
// an http or https URL, or wavelantern://play?url=...) is queued and played next. It writes one
// line per state change, per active-track change and a progress line every few seconds. The
// lock screen's and the desktop's buttons play, pause, stop, skip and seek it, and what they show
// of the playing track follows the file's own tags once they arrive.
const ROOT_COMPONENT = 'wavelantern';
const PROGRESS_INTERVAL = 3;
// The package's sample tracks; a relative location is a file of the application package.
const SAMPLES = ['sample-1.ogg', 'sample-2.mp3'];
const Player = nativeModules.CuedeckModule;

const log = (line) => console.log(`wavelantern: ${line}`);
const clock = (seconds) => {
  if (typeof seconds !== 'number' || !isFinite(seconds) || seconds < 0) return '--:--';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};

// Percent-encoded text in pieces: plain characters and escapes of UTF-8 text as `text`, escapes of
// bytes that are no UTF-8 (a Linux file name may hold any bytes) as `escape`, kept as they are.
function escapedPieces(encoded) {
  const pieces = [];
  for (let i = 0; i < encoded.length;) {
    const escapes = /^(%[0-9a-f]{2})+/i.exec(encoded.slice(i));
    if (!escapes) {
      pieces.push({ text: encoded[i] });
      i += 1;
      continue;
    }
    const run = escapes[0];
    for (let at = 0; at < run.length;) {
      const lead = parseInt(run.slice(at + 1, at + 3), 16);
      const length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
        : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
      const sequence = run.slice(at, at + 3 * length);
      let text = null;
      try {
        if (length > 0 && sequence.length === 3 * length) text = decodeURIComponent(sequence);
      } catch (error) {
        text = null;
      }
      if (text === null) {
        pieces.push({ escape: run.slice(at, at + 3).toUpperCase() });
        at += 3;
      } else {
        pieces.push({ text });
        at += sequence.length;
      }
    }
    i += run.length;
  }
  return pieces;
}
// Decodes what decodes; an escape of a byte that is no UTF-8 shows as the escape.
const decodeLeniently = (encoded) => escapedPieces(encoded).map((p) => p.escape || p.text).join('');
// A path segment for a file URL, from its percent-encoded form.
const encodeSegment = (encoded) =>
  escapedPieces(encoded).map((p) => p.escape || encodeURIComponent(p.text)).join('');

const fileName = (url) => decodeLeniently(url.replace(/[?#].*$/, '').replace(/\/+$/, '').split('/').pop() || url);

// The audio source a link names, or null.
function audioSourceOf(link) {
  // Everything after "url=" is the location: a link typed by hand leaves the location's own "?",
  // "=" and "&" unescaped.
  if (/^wavelantern:\/\/play\/?\?/i.test(link)) {
    const value = (/[?&]url=([^]*)$/.exec(link) || [])[1];
    if (!value) return null;
    // A path stays percent-encoded on its way to a file URL, so that bytes that are no UTF-8
    // still name the file.
    if (/^(\/|%2f)/i.test(value)) return `file://${value.split(/\/|%2f/i).map(encodeSegment).join('/')}`;
    return audioSourceOf(decodeLeniently(value));
  }
  if (/^(https?|file):\/\//i.test(link)) return link;
  if (link.startsWith('/')) return `file://${link.split('/').map(encodeURIComponent).join('/')}`;
  return null;
}

// What the player tells about each queue index: its title and artist as the file's tags give them.
const known = new Map();
const displayName = (index) => {
  const track = known.get(index) || {};
  return track.artist ? `${track.title} (${track.artist})` : track.title || `track ${index + 1}`;
};
let activeIndex = null;
// Whether the queue has ended since playback last began: a progress line read before the end may
// arrive after it.
let queueEnded = false;
// The failure last logged, until the player moves on from it: the engine reports a failure during
// playback twice, and a new failure comes only after a new track or a new attempt.
let failureLogged = null;

nativeEvents.addListener('playback-state', ({ state, error }) => {
  log(`state ${state}${error ? ` (${error.message})` : ''}`);
  if (state !== 'error') failureLogged = null;
  if (state === 'playing') queueEnded = false;
  // A track that cannot play is passed over: the queue goes on with the next one.
  if (state === 'error') serially(skipFailedTrack);
});
nativeEvents.addListener('playback-active-track-changed', ({ index, track }) => {
  activeIndex = typeof index === 'number' ? index : null;
  failureLogged = null;
  if (activeIndex === null) return;
  if (!known.has(activeIndex) && track) known.set(activeIndex, { title: track.title, artist: track.artist });
  log(`track ${activeIndex + 1}: ${displayName(activeIndex)}`);
});
nativeEvents.addListener('metadata-common-received', ({ metadata }) => {
  if (!metadata || !metadata.title) return;
  const track = { title: metadata.title, artist: metadata.artist, album: metadata.albumName };
  log(`tags: ${track.title}${track.artist ? ` by ${track.artist}` : ''}${track.album ? ` from ${track.album}` : ''}`);
  // The tags are the track's that is loading now. They may come before the active-track event
  // (the two keep no order), so the player, not that event, says which track it is.
  serially(async () => {
    const index = await Player.getActiveTrackIndex();
    if (typeof index !== 'number') return;
    known.set(index, track);
    // The lock screen and the desktop show the tags too. Artwork the tags name replaces the
    // track's own; without one the track keeps its own (an update without artwork removes it).
    const update = { title: track.title };
    if (track.artist) update.artist = track.artist;
    if (track.album) update.album = track.album;
    const artwork = metadata.artworkUri || ((await Player.getTrack(index)) || {}).artwork;
    if (artwork) update.artwork = artwork;
    await Player.updateMetadataForTrack(index, update);
  });
});
nativeEvents.addListener('playback-metadata-received', ({ title, artist, source }) => {
  if (title) log(`now playing: ${title}${artist ? ` by ${artist}` : ''}`);
  // A station names its current song as it goes: the lock screen and the desktop show that as the
  // title, keep the station's artwork, and offer no seeking in a live stream.
  if (!title || source !== 'icy') return;
  const heardOn = activeIndex;
  serially(async () => {
    const index = await Player.getActiveTrackIndex();
    if (typeof index !== 'number' || index !== heardOn) return;
    const update = { title, isLiveStream: true };
    if (artist) update.artist = artist;
    const artwork = ((await Player.getTrack(index)) || {}).artwork;
    if (artwork) update.artwork = artwork;
    await Player.updateNowPlayingMetadata(update);
  });
});
// The event's times and index are read one after another while the queue may move on, and it keeps
// no order with the active-track event: the progress line is read again, after this track's line,
// and written only when the player still plays that track, and has not ended, once its position and
// length are read.
nativeEvents.addListener('playback-progress-updated', ({ track }) => {
  if (track !== activeIndex || queueEnded) return;
  Player.getProgress().then(async ({ position, duration }) => {
    const still = await Player.getActiveTrackIndex();
    if (still !== track || activeIndex !== track || queueEnded) return;
    // The end of the queue and the state before it keep no order either: a late "playing" would
    // let a line read before the end through, so the player's own state has the last word.
    const { state } = await Player.getPlaybackState();
    if (state === 'ended' || activeIndex !== track || queueEnded) return;
    // A length of 0 is one the player does not know (yet).
    log(`${displayName(track)} ${clock(position)} / ${duration > 0 ? clock(duration) : '--:--'}`);
  }).catch(() => {});
});
nativeEvents.addListener('playback-error', ({ error }) => {
  if (failureLogged && failureLogged.error === error) return;
  failureLogged = { error };
  console.error(`wavelantern: playback error: ${error}`);
});
nativeEvents.addListener('playback-queue-ended', () => {
  queueEnded = true;
  log('queue ended');
});

// The buttons of the lock screen, the desktop and the media keys arrive as remote events: the
// player does what they ask, in the order they were pressed, after the queue work asked before.
const remote = (name, what, action) => nativeEvents.addListener(name, (body) => {
  const text = what(body || {});
  if (text === null) return;
  log(`remote ${text}`);
  serially(() => action(body || {}));
});
const seconds = (value) => (typeof value === 'number' && isFinite(value) ? value : null);
// An interruption (a call, another app's sound) pauses what plays. When it ends with the system's
// suggestion to resume, playback resumes if the interruption is what paused it; it stays paused
// when the interruption ends without that suggestion, when the user had paused before it, or when
// the user has played, paused or stopped since.
let pausedByInterruption = false;
const byUser = (action) => () => {
  pausedByInterruption = false;
  return action();
};
remote('remote-play', () => 'play', byUser(() => Player.play()));
remote('remote-pause', () => 'pause', byUser(() => Player.pause()));
remote('remote-stop', () => 'stop', byUser(() => Player.stop()));
remote('remote-next', () => 'next', () => Player.skipToNext(-1));
remote('remote-previous', () => 'previous', () => Player.skipToPrevious(-1));
remote('remote-seek', ({ position }) => (seconds(position) === null ? null : `seek to ${clock(position)}`),
  ({ position }) => Player.seekTo(position));
remote('remote-jump-forward', ({ interval }) => (seconds(interval) === null ? null : `jump forward ${interval} s`),
  ({ interval }) => Player.seekBy(interval));
remote('remote-jump-backward', ({ interval }) => (seconds(interval) === null ? null : `jump backward ${interval} s`),
  ({ interval }) => Player.seekBy(-interval));
const duck = ({ paused, permanent }) => {
  if (paused === true) return permanent === true ? 'duck: ended, staying paused' : 'duck: pause';
  return paused === false ? 'duck: ended' : null;
};
remote('remote-duck', duck, async ({ paused, permanent }) => {
  if (paused === true && permanent !== true) {
    // Only what plays or is about to: not a queue that is over, stopped or failed.
    const { state } = await Player.getPlaybackState();
    if (!['playing', 'buffering', 'loading', 'ready'].includes(state) || !(await Player.getPlayWhenReady())) return;
    await Player.pause();
    pausedByInterruption = true;
    return;
  }
  const resume = paused === false && pausedByInterruption;
  pausedByInterruption = false;
  if (!resume) return;
  log('resuming after the interruption');
  await Player.play();
});

// Setting up and every change to the queue run one after another, in the order they were asked.
let queueWork = Promise.resolve();
const serially = (work) => {
  queueWork = queueWork.then(work).catch((error) => console.error(`wavelantern: ${error.message}`));
  return queueWork;
};

const setUpPlayer = (samples) => serially(async () => {
  await Player.setupPlayer({});
  await Player.updateOptions({
    progressUpdateEventInterval: PROGRESS_INTERVAL,
    capabilities: [Player.CAPABILITY_PLAY, Player.CAPABILITY_PAUSE, Player.CAPABILITY_STOP,
      Player.CAPABILITY_SKIP_TO_NEXT, Player.CAPABILITY_SKIP_TO_PREVIOUS, Player.CAPABILITY_SEEK_TO],
  });
  if (samples.length === 0) return;
  await Player.add(samples.map((url) => ({ url, title: fileName(url), sample: true })), -1);
  await Player.play();
});

async function skipFailedTrack() {
  const queue = await Player.getQueue();
  const current = await Player.getActiveTrackIndex();
  const { state } = await Player.getPlaybackState();
  if (state !== 'error' || typeof current !== 'number' || current + 1 >= queue.length) return;
  // The step keeps the intent to play; only where it was off does play turn it on.
  await Player.skipToNext(-1);
  await playUnlessMeantTo();
}

// Play turns the intent to play on, and on a track that has failed it tries the track again, which
// then fails and is reported a second time: it is called only where the intent is off.
async function playUnlessMeantTo() {
  if (!(await Player.getPlayWhenReady())) await Player.play();
}

// Plays the track just inserted at `at`, after the active one. A skip takes the intent to play from
// the state (off unless playing: at launch the sample is still loading), and play after it could
// find the new track failed already and try it again. So the intent goes on first, unless the active
// track has failed or stopped (play would try that one again), and the step to the next track keeps
// it; a skip is left for a queue that moved on meanwhile.
async function playInserted(at) {
  const { state } = await Player.getPlaybackState();
  if (state !== 'error' && state !== 'stopped') await playUnlessMeantTo();
  const active = await Player.getActiveTrackIndex();
  if (active === at - 1) await Player.skipToNext(-1);
  else if (active !== at) await Player.skip(at, -1);
  await playUnlessMeantTo();
}

// A link's source plays next: after the links queued before it, or at once when a sample (or
// nothing) is playing.
let lastLinkIndex = -1;
const playNext = (url) => serially(async () => {
  const queue = await Player.getQueue();
  const current = await Player.getActiveTrackIndex();
  const { state } = await Player.getPlaybackState();
  const playingLink = typeof current === 'number' && queue[current] && !queue[current].sample &&
    state !== 'ended' && state !== 'error';
  let at = typeof current === 'number' ? current + 1 : queue.length;
  if (playingLink && lastLinkIndex >= at && lastLinkIndex < queue.length) at = lastLinkIndex + 1;
  await Player.add([{ url, title: fileName(url) }], at);
  lastLinkIndex = at;
  // Indexes after the insertion moved up by one.
  for (const index of [...known.keys()].sort((a, b) => b - a)) {
    if (index >= at) { known.set(index + 1, known.get(index)); known.delete(index); }
  }
  if (!playingLink) await playInserted(at);
});

// Links that come before the player is set up wait for it.
let started = false;
const waiting = [];
nativeEvents.addListener('url', ({ url }) => {
  log(`opened ${url}`);
  const source = audioSourceOf(url);
  if (!source) return;
  if (started) playNext(source);
  else waiting.push(source);
});

registerComponent(ROOT_COMPONENT, ({ rootTag }) => {
  log(`root component running (root tag ${rootTag})`);
  nativeModules.SplashCover.hide().catch((error) => {
    console.error(`wavelantern: could not hide the splash screen: ${error.message}`);
  });
  setUpPlayer(SAMPLES).then(() => {
    started = true;
    waiting.splice(0).forEach(playNext);
  });
});
