// bundle-runner: after-app-bundle
// Links opened after the queue is over, the first of them to a file that cannot load: each plays or
// fails in turn, and the intent to play stays on throughout. Had it gone off on the way to a link,
// play would have to turn it on again, and that retries a link that has failed by then, so that its
// failure is reported twice.
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  simulator.media.describe('file:///music/gone.mp3', { failPlayableKey: true });
  simulator.media.describe('file:///music/next.mp3', { duration: 3 });
  // The package's samples play to the queue's end (60 s each here), or fail where a tree makes none.
  await simulator.advance(121);
  const { state } = await Player.getPlaybackState();
  check(state === 'ended' || state === 'error', `the queue is over: ${simulator.stdout()}`);
  check(await Player.getPlayWhenReady() === true, 'the intent to play outlasts the queue');

  const intents = [];
  nativeEvents.addListener('playback-play-when-ready-changed', ({ playWhenReady }) => intents.push(playWhenReady));
  const errors = [];
  nativeEvents.addListener('playback-error', ({ error }) => errors.push(error));
  await simulator.openURL('file:///music/gone.mp3');
  await simulator.openURL('file:///music/next.mp3');
  await simulator.advance(1);

  const out = simulator.stdout();
  check(errors.length === 1 && errors[0].includes('PlaybackError error 1.'), `one failure: ${JSON.stringify(errors)}`);
  check(out.includes('wavelantern: track 4: next.mp3\n'), `the next link is queued after the failed one: ${out}`);
  check((await Player.getPlaybackState()).state === 'playing', `the next link plays: ${out}`);
  check(await Player.getActiveTrackIndex() === 3, 'the next link is the active track');
  check(intents.every((on) => on), `the intent to play never went off: ${JSON.stringify(intents)}`);
  simulator.finish(0);
})();
