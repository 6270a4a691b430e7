// Every module method, many times, with hostile arguments from a seeded generator, interleaved with
// clock moves, interruptions and remote presses. Every call throws at once or returns a promise that
// settles exactly once; every rejection carries a text code and message; afterwards the module
// still plays a queue.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

// mulberry32: the same sequence on every run, so that a failure can be replayed.
const SEED = 20261213;
let state = SEED;
const random = () => {
  state = (state + 0x6D2B79F5) | 0;
  let t = Math.imul(state ^ (state >>> 15), 1 | state);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (list) => list[Math.floor(random() * list.length)];

const ARITY = {
  setupPlayer: 1, isServiceRunning: 0, updateOptions: 1, add: 2, move: 2, load: 1, remove: 1, removeUpcomingTracks: 0,
  skip: 2, skipToNext: 1, skipToPrevious: 1, reset: 0, play: 0, pause: 0, stop: 0, setPlayWhenReady: 1,
  getPlayWhenReady: 0, retry: 0, seekTo: 1, seekBy: 1, setRepeatMode: 1, getRepeatMode: 0, setVolume: 1, getVolume: 0,
  setRate: 1, getRate: 0, getTrack: 1, getQueue: 0, setQueue: 1, getActiveTrack: 0, getActiveTrackIndex: 0,
  getDuration: 0, getBufferedPosition: 0, getPosition: 0, getProgress: 0, getPlaybackState: 0,
  updateMetadataForTrack: 2, clearNowPlayingMetadata: 0, updateNowPlayingMetadata: 1, getSleepTimer: 0,
  setSleepTimer: 1, sleepWhenActiveTrackReachesEnd: 0, clearSleepTimer: 0,
};
const COMMANDS = ['playCommand', 'pauseCommand', 'stopCommand', 'togglePlayPauseCommand', 'nextTrackCommand',
  'previousTrackCommand', 'skipForwardCommand', 'skipBackwardCommand', 'changePlaybackPositionCommand',
  'likeCommand', 'dislikeCommand', 'bookmarkCommand', 'noSuchCommand'];

const NUMBERS = [NaN, Infinity, -Infinity, -0, 0, 1, -1, 0.5, 2 ** 53 + 1, 1e16, 1e300, -1e300, 2 ** 31, 2 ** 32 - 1, 3];
const URLS = ['file:///tmp', 'file:///dev/zero', 'file:///', '.', '/', 'http://[::1', 'data:,x', 'javascript:void 0',
  '', '%zz', 'https://cdn.test/live', 'https://cdn.test/song.mp3', 'file:///no/such/file.mp3', 'ftp://x/y'];
const MEGABYTE = 'm'.repeat(1 << 20);
const boom = () => { throw new Error('hostile getter'); };

const shared = (levels) => { let p = { url: 'https://cdn.test/song.mp3' }; for (let i = 0; i < levels; ++i) p = { a: p, b: p }; return p; };
const cyclic = () => { const o = { url: pick(URLS) }; o.self = o; o.list = [o, o]; return o; };
const deep = (n) => { let d = { title: 'deep' }; for (let i = 0; i < n; ++i) d = { d, list: [d] }; return d; };
const sparse = (length) => { const a = []; a[3] = { url: pick(URLS) }; a.length = length; return a; };
const throwingGetter = () => ({ url: 'https://cdn.test/song.mp3', get title() { return boom(); } });
const throwingKeys = () => new Proxy({}, { ownKeys: boom });
const throwingGet = () => new Proxy({ url: 'x' }, { get: boom });

const hostileText = () => pick([MEGABYTE, 'a\0b', '\uD800', '', pick(URLS), 'title']);
const hostileTrack = () => {
  const track = {};
  for (const key of ['url', 'title', 'artist', 'artwork', 'duration', 'headers', 'userAgent', 'type', 'isLiveStream',
    'pitchAlgorithm', 'elapsedTime', 'rating', 'contentType', 'album', 'genre', 'date', 'description']) {
    if (random() < 0.5) track[key] = random() < 0.4 ? pick(URLS) : value(2);
  }
  return track;
};
const hostileOptions = () => {
  const options = {};
  for (const key of ['capabilities', 'notificationCapabilities', 'forwardJumpInterval', 'backwardJumpInterval',
    'progressUpdateEventInterval', 'likeOptions', 'dislikeOptions', 'bookmarkOptions', 'iosCategory',
    'iosCategoryMode', 'iosCategoryOptions', 'iosCategoryPolicy', 'autoHandleInterruptions', 'autoUpdateMetadata',
    'waitForBuffer', 'minBuffer']) {
    if (random() < 0.4) options[key] = random() < 0.3 ? pick(NUMBERS) : value(2);
  }
  return options;
};

function value(depth = 0) {
  const kinds = [
    () => undefined, () => null, () => random() < 0.5, () => pick(NUMBERS), () => hostileText(), () => pick(URLS),
    () => hostileTrack(), () => hostileOptions(), () => [hostileTrack(), value(depth + 1)],
    () => shared(random() < 0.5 ? 8 : 20), cyclic, () => deep(random() < 0.5 ? 10 : 100),
    () => sparse(random() < 0.5 ? 50 : 2 ** 32 - 1), throwingGetter, throwingKeys, throwingGet, () => [throwingKeys()],
    () => new Date(NaN), () => () => 1, () => Symbol('s'),
  ];
  return pick(depth > 2 ? kinds.slice(0, 6) : kinds)();
}

let pending = 0;
let settledTwice = 0;
const problems = [];
const watch = (what, promise) => {
  if (!(promise instanceof Promise)) {
    problems.push(`${what} returned ${typeof promise}, not a promise`);
    return;
  }
  pending++;
  let settled = false;
  const once = () => { if (settled) settledTwice++; settled = true; pending--; };
  promise.then(once, (error) => {
    once();
    if (typeof error?.code !== 'string' || typeof error?.message !== 'string')
      problems.push(`${what} rejected without a text code and message: ${error?.code} ${error?.message}`);
  });
};

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  simulator.media.describe('https://cdn.test/live', { live: true });
  simulator.media.describe('https://cdn.test/song.mp3', { duration: 30 });
  simulator.media.describe('https://cdn.test/good.mp3', { duration: 20 });

  const names = Object.keys(ARITY);
  for (let round = 0; round < 700; ++round) {
    const name = pick(names);
    const count = random() < 0.9 ? ARITY[name] : Math.floor(random() * 4);
    const args = Array.from({ length: count }, () => value());
    try {
      watch(name, M[name](...args));
    } catch (error) {
      if (!(error instanceof Error) || typeof error.message !== 'string')
        problems.push(`${name} threw something that is no Error: ${String(error)}`);
    }
    const dice = random();
    if (dice < 0.05) {
      await simulator.advance(pick([0, 0.001, 0.5, 1, 5, 60]));
    } else if (dice < 0.08) {
      // The simulator reads its argument as the module does: a throwing one throws here.
      try {
        simulator.audioSession.interrupt(pick([
          { AVAudioSessionInterruptionTypeKey: pick([0, 1, NaN, -1, 2 ** 53 + 1, 'x']), AVAudioSessionInterruptionOptionKey: pick(NUMBERS) },
          'malformed', null, value(),
        ]));
      } catch (error) {
        if (!(error instanceof Error)) problems.push(`interrupt threw something that is no Error: ${String(error)}`);
      }
    } else if (dice < 0.11) {
      watch('remote.press', simulator.remote.press(pick(COMMANDS), { positionTime: pick(NUMBERS), interval: pick(NUMBERS) }));
    } else if (dice < 0.15) {
      await simulator.settle();
    }
  }
  await simulator.advance(1);
  await simulator.settle();
  check(problems.length === 0, problems.slice(0, 5).join('; '));
  check(pending === 0, `${pending} promise(s) never settled`);
  check(settledTwice === 0, `${settledTwice} promise(s) settled twice`);

  // Still a working player: a fresh queue plays.
  await M.setupPlayer({}).catch(() => {});
  await M.updateOptions({ capabilities: [M.CAPABILITY_PLAY, M.CAPABILITY_PAUSE] });
  await M.setRate(1);
  await M.setVolume(1);
  await M.setRepeatMode(M.REPEAT_OFF);
  await M.clearSleepTimer();
  await M.reset();
  await M.add([{ url: 'https://cdn.test/good.mp3', title: 'Good' }], -1);
  await M.skip(0, 0);
  await M.play();
  await simulator.advance(2);
  const playback = await M.getPlaybackState();
  check(playback.state === 'playing', `the queue plays afterwards (state ${playback.state})`);
  check((await M.getActiveTrack()).title === 'Good', 'the new queue is the active one');
  const position = await M.getPosition();
  check(position > 1 && position <= 2.01, `the playhead moves with the clock (${position})`);
  simulator.finish(0);
})();
