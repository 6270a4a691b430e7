// Every failure's "playback-state" event carries that failure's own error: tracks that fail in
// different ways, played one after another, never lend their error to the next one's event.
// Failures come close together here on purpose, so run this test many times in parallel to judge it.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

const TRACKS = [
  { name: 'unplayable', description: { playable: false }, code: 'ios_track_unplayable' },
  { name: 'keyFails', description: { failPlayableKey: true }, code: 'ios_failed_to_load_resource' },
  { name: 'breaks', description: { duration: 60, failToPlayToEndAt: 2 }, code: 'ios_playback_failed' },
  { name: 'offline', description: { failWithCode: -1009 }, code: 'ios_not_connected_to_internet' },
];
const ROUNDS = 3;

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  let states = [];
  nativeEvents.addListener('playback-state', (body) => states.push(body));
  await M.setupPlayer({});

  for (let round = 0; round < ROUNDS; round++) {
    for (const track of TRACKS) {
      const url = `https://cdn.test/${track.name}-${round}.mp3`;
      simulator.media.describe(url, track.description);
      await M.setQueue([{ url, title: track.name }]);
      await M.play();
      await simulator.advance(4);
      const what = `${track.name} (round ${round})`;
      const failures = states.filter((body) => body.state === 'error');
      check(failures.length > 0, `${what}: a failed state arrives (${JSON.stringify(states)})`);
      for (const body of failures) {
        check(body.error && body.error.code === track.code && typeof body.error.message === 'string',
              `${what}: its failed state carries its own error (${JSON.stringify(body)})`);
      }
      const now = await M.getPlaybackState();
      check(now.state === 'error' && now.error.code === track.code, `${what}: getPlaybackState agrees (${JSON.stringify(now)})`);
      states = [];
    }
  }
  simulator.finish(0);
})();
