// The desktop's media controls end to end: a D-Bus client on the test's private session bus reads
// what plays and presses the buttons; the presses reach the bundle as remote events and leave the
// player alone. Run by the bundle runner with --desktop-controls under dbus-run-session.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

const PLAYER = 'org.mpris.MediaPlayer2.Player';
const gdbus = (method, ...args) => simulator.desktop.client(['gdbus', 'call', '--session', '--dest',
  'org.mpris.MediaPlayer2.wavelantern', '--object-path', '/org/mpris/MediaPlayer2', '--method', method, ...args]);
const call = (method, ...args) => gdbus(`${PLAYER}.${method}`, ...args);
const get = async (property) => {
  const run = await gdbus('org.freedesktop.DBus.Properties.Get', PLAYER, property);
  check(run.status === 0, `${property} can be read: ${run.output}`);
  return run.output.trim();
};

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  const events = [];
  for (const name of ['remote-play', 'remote-pause', 'remote-next', 'remote-previous', 'remote-seek', 'remote-stop']) {
    nativeEvents.addListener(name, (body) => events.push({ name, body }));
  }
  const named = (name) => events.filter((e) => e.name === name).map((e) => e.body);

  await M.setupPlayer({});
  await M.updateOptions({
    capabilities: [M.CAPABILITY_PLAY, M.CAPABILITY_PAUSE, M.CAPABILITY_SKIP_TO_NEXT, M.CAPABILITY_SKIP_TO_PREVIOUS,
      M.CAPABILITY_SEEK_TO],
  });
  simulator.media.describe('https://cdn.test/one.mp3', { duration: 200 });
  simulator.media.describe('https://cdn.test/two.mp3', { duration: 100 });
  await M.add([{ url: 'https://cdn.test/one.mp3', title: 'One', artist: 'Ann', album: 'First' },
    { url: 'https://cdn.test/two.mp3', title: 'Two' }], -1);
  await M.play();
  await simulator.advance(3);

  // What the desktop shows.
  const metadata = await get('Metadata');
  check(metadata.includes("'xesam:title': <'One'>") && metadata.includes("'xesam:artist': <['Ann']>") &&
    metadata.includes("'xesam:album': <'First'>") && metadata.includes("'mpris:length': <int64 200000000>"),
  `the current track's metadata: ${metadata}`);
  check((await get('PlaybackStatus')) === "(<'Playing'>,)", 'playing');
  check((await get('Position')) === '(<int64 3000000>,)', 'the position follows playback');
  check((await get('CanGoNext')) === '(<true>,)' && (await get('CanSeek')) === '(<true>,)', 'next and seek are offered');
  check((await get('CanControl')) === '(<true>,)', 'the player can be controlled');

  // Pause and play from the desktop reach the bundle; the bundle decides.
  check((await call('Pause')).status === 0, 'pause is taken');
  check(named('remote-pause').length === 1, 'pause reaches the bundle as remote-pause');
  await M.pause();
  await simulator.settle();
  check((await get('PlaybackStatus')) === "(<'Paused'>,)", 'paused once the bundle paused');
  check((await call('PlayPause')).status === 0 && named('remote-play').length === 1,
    'play-pause while paused reaches the bundle as remote-play');
  await M.play();
  await simulator.settle();
  check((await get('PlaybackStatus')) === "(<'Playing'>,)", 'playing again');

  // Next and previous reach the bundle and leave the player where it is.
  check((await call('Next')).status === 0, 'next is taken');
  check((await call('Previous')).status === 0, 'previous is taken');
  check(named('remote-next').length === 1 && named('remote-previous').length === 1, 'next and previous reach the bundle');
  check((await M.getActiveTrackIndex()) === 0, 'the player stays on its track');

  // A seek: the bundle hears the position and seeks; the desktop then sees it.
  const track = /'mpris:trackid': <objectpath '([^']+)'>/.exec(metadata)[1];
  check((await call('SetPosition', track, '120000000')).status === 0, 'set-position is taken');
  check(named('remote-seek').length === 1 && named('remote-seek')[0].position === 120, 'remote-seek carries 120 s');
  await M.seekTo(named('remote-seek')[0].position);
  await simulator.settle();
  check((await get('Position')) === '(<int64 120000000>,)', `the position after the seek: ${await get('Position')}`);

  // Stop is not among the capabilities: refused, and nothing reaches the bundle.
  const stop = await call('Stop');
  check(stop.status !== 0 && stop.output.includes('org.freedesktop.DBus.Error.NotSupported'), `stop is refused: ${stop.output}`);
  check(named('remote-stop').length === 0, 'a refused command sends no event');
  check((await M.getPlaybackState()).state === 'playing', 'and the player plays on');

  simulator.finish(0);
})().catch((error) => {
  console.error(error.message);
  simulator.finish(1);
});
