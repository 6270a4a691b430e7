// The runner's phone-side controls: remote commands, the now-playing center, the audio session,
// the application's remote-control reception and the system version; and the playback module's
// constants as the bundle reads them.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };
const throws = (fn) => { try { fn(); return false; } catch (e) { return true; } };

(async () => {
  await simulator.settle();

  const M = nativeModules.CuedeckModule;
  check(M.REPEAT_OFF === 0 && M.REPEAT_QUEUE === 2, 'repeat constants are numbers');
  check(M.STATE_NONE === 'none' && M.STATE_ERROR === 'error', 'state constants use the bundle texts');
  check(M.CAPABILITY_SKIP === 'NOOP' && M.CAPABILITY_SEEK_TO === 'seek', 'capability constants');

  check(simulator.nowPlaying() === null, 'no now-playing information before anything plays');
  check(typeof simulator.app.receivingRemoteControlEvents() === 'boolean', 'remote-control reception is a flag');

  const session = simulator.audioSession.state();
  check(typeof session.category === 'string' && typeof session.mode === 'string', 'session category and mode');
  check(typeof session.policy === 'number' && typeof session.options === 'number', 'session policy and options');
  check(session.active === false, 'the session starts inactive');
  simulator.audioSession.failNext('category');
  check(throws(() => simulator.audioSession.failNext('sing')), 'an unknown session operation is refused');
  simulator.audioSession.interrupt({ AVAudioSessionInterruptionTypeKey: 1 });
  simulator.audioSession.interrupt('malformed');
  await simulator.settle();

  const skip = simulator.remote.command('skipForwardCommand');
  check(Array.isArray(skip.preferredIntervals), 'a skip command has preferred intervals');
  check(skip.active === null && skip.localizedTitle === null, 'a skip command has no feedback fields');
  const like = simulator.remote.command('likeCommand');
  check(typeof like.active === 'boolean' && typeof like.localizedShortTitle === 'string', 'a feedback command');
  check(like.preferredIntervals === null, 'a feedback command has no intervals');
  check(typeof like.enabled === 'boolean' && typeof like.targets === 'number', 'every command is enabled or not');
  check(throws(() => simulator.remote.command('fetchCommand')), 'an unknown command is refused');

  const statuses = await simulator.remote.press('changePlaybackPositionCommand', { positionTime: 12 });
  check(Array.isArray(statuses) && statuses.length === simulator.remote.command('changePlaybackPositionCommand').targets,
        'a press answers one status per target');
  let refused = null;
  await simulator.remote.press('noSuchCommand').catch((e) => { refused = e.code; });
  check(refused === 'invalid_argument', 'pressing an unknown command is refused');

  simulator.system.setVersion('12.0');
  check(throws(() => simulator.system.setVersion(12)), 'the version is text');
  simulator.media.describe('https://media.example/a.mp3', { duration: 10, stallAt: 2 });
  check(throws(() => simulator.media.describe('https://media.example/b.mp3')), 'a description is an object');
  simulator.finish(0);
})();
