// The playback module as the bundle drives it: setup, a queue of two tracks played to the end,
// remote commands, interruptions and the events that come back.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };
const rejection = async (promise) => {
  try { await promise; } catch (e) { return e; }
  throw new Error('failed: expected a rejection');
};

const METHODS = [
  'setupPlayer', 'isServiceRunning', 'updateOptions', 'add', 'move', 'load', 'remove', 'removeUpcomingTracks',
  'skip', 'skipToNext', 'skipToPrevious', 'reset', 'play', 'pause', 'stop', 'setPlayWhenReady', 'getPlayWhenReady',
  'retry', 'seekTo', 'seekBy', 'setRepeatMode', 'getRepeatMode', 'setVolume', 'getVolume', 'setRate', 'getRate',
  'getTrack', 'getQueue', 'setQueue', 'getActiveTrack', 'getActiveTrackIndex', 'getDuration', 'getBufferedPosition',
  'getPosition', 'getProgress', 'getPlaybackState', 'updateMetadataForTrack', 'clearNowPlayingMetadata',
  'updateNowPlayingMetadata', 'getSleepTimer', 'setSleepTimer', 'sleepWhenActiveTrackReachesEnd', 'clearSleepTimer',
];

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  for (const name of METHODS) check(typeof M[name] === 'function', `${name} is exported`);

  const events = [];
  const names = ['playback-state', 'playback-active-track-changed', 'playback-queue-ended', 'playback-progress-updated',
    'playback-play-when-ready-changed', 'remote-jump-forward', 'remote-play', 'remote-duck'];
  for (const name of names) nativeEvents.addListener(name, (body) => events.push({ name, body }));
  const named = (name) => events.filter((e) => e.name === name).map((e) => e.body);

  // Before setup only the service check works.
  const early = await rejection(M.play());
  check(early.code === 'player_already_initialized', 'play before setup is refused');
  check(early.message === 'The player is not initialized. Call setupPlayer first.', 'with the not-initialised message');
  check((await M.isServiceRunning()) === true, 'the service check answers before setup');

  check((await M.setupPlayer({ iosCategoryMode: 'spokenAudio', iosCategoryOptions: ['duckOthers'] })) === null,
    'setup resolves null');
  const again = await rejection(M.setupPlayer({}));
  check(again.message === 'The player has already been initialized via setupPlayer.', 'a second setup is refused');
  await M.updateOptions({
    capabilities: [M.CAPABILITY_PLAY, M.CAPABILITY_PAUSE, M.CAPABILITY_JUMP_FORWARD, M.CAPABILITY_SKIP],
    forwardJumpInterval: 30,
    progressUpdateEventInterval: 1,
  });

  simulator.media.describe('https://cdn.test/one.mp3', { duration: 5 });
  simulator.media.describe('https://cdn.test/two.mp3', { duration: 4 });
  const one = { url: 'https://cdn.test/one.mp3', title: 'One', artist: 'Ann', extra: { mood: 'calm' } };
  const two = { url: 'https://cdn.test/two.mp3', title: 'Two' };
  check((await M.add([one, two], -1)) === 0, 'add answers the insertion index');
  const broken = await rejection(M.add([{ title: 'no url' }], -1));
  check(broken.code === 'invalid_track_object', 'a track without a url is refused');

  await M.play();
  await simulator.advance(2);
  check((await M.getPlaybackState()).state === 'playing', 'the first track plays');
  const active = await M.getActiveTrack();
  check(active.title === 'One' && active.extra.mood === 'calm', 'the active track is the dictionary the bundle gave');
  check((await M.getActiveTrackIndex()) === 0, 'active index');
  check(Math.abs((await M.getPosition()) - 2) < 0.01, 'position follows the clock');
  check(simulator.app.receivingRemoteControlEvents(), 'remote-control events are received while an item is current');
  const session = simulator.audioSession.state();
  check(session.active && session.options === 2 && session.mode === 'AVAudioSessionModeSpokenAudio',
    'the session is configured once something plays');
  check(simulator.nowPlaying().MPMediaItemPropertyTitle === 'One', 'the lock screen shows the track');
  check(simulator.nowPlaying().MPNowPlayingInfoPropertyIsLiveStream === false, 'not a live stream');
  check(named('playback-progress-updated').length >= 1, 'progress events come while playing');

  // The lock screen: the module tells the bundle and leaves the player alone.
  check(simulator.remote.command('skipForwardCommand').enabled, 'jump forward is offered');
  const statuses = await simulator.remote.press('skipForwardCommand', { interval: 5 });
  check(statuses.length === 1 && statuses[0] === 0, 'the skip command succeeds');
  await simulator.settle();
  check(named('remote-jump-forward').length === 1 && named('remote-jump-forward')[0].interval === 30,
    'jump forward carries the configured interval');
  check((await M.getPlaybackState()).state === 'playing', 'remote commands never drive the player');

  simulator.audioSession.interrupt({ AVAudioSessionInterruptionTypeKey: 1 });
  await simulator.settle();
  check(named('remote-duck').length === 1 && named('remote-duck')[0].paused === true, 'an interruption ducks');

  // Skipping to the second track and playing it to the end of the queue.
  await M.skip(1, -1);
  check(simulator.stdout().includes('Skipping to track: 1\n'), 'skip writes its line');
  await simulator.advance(5);
  const changes = named('playback-active-track-changed');
  const last = changes[changes.length - 1];
  check(last.index === 1 && last.lastIndex === 0 && last.track.title === 'Two' && last.lastTrack.title === 'One',
    'the active-track change names both tracks');
  const states = named('playback-state').map((b) => b.state);
  check(states[states.length - 1] === 'ended', 'the queue ends');
  const ended = named('playback-queue-ended');
  check(ended.length === 1 && ended[0].track === 1 && Math.abs(ended[0].position - 4) < 0.01, 'queue-ended body');
  const queue = await M.getQueue();
  check(queue.length === 2 && queue[1].title === 'Two', 'the queue reads back');

  // Clearing lets go of the remote controls and the session.
  await M.reset();
  await simulator.settle();
  check(!simulator.app.receivingRemoteControlEvents(), 'no remote-control events once nothing is current');
  check(!simulator.audioSession.state().active, 'the session is released');
  check((await M.getActiveTrack()) === null, 'no active track');
  check((await M.getSleepTimer()) === undefined, 'no sleep timer answers with nothing');
  simulator.finish(0);
})();
