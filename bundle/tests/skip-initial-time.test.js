// Skipping with an initial time while playing keeps playing: the old item's departure must never
// read as a pause in the middle of the new one. The race this guards against is a matter of thread
// timing, so the test skips many times.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  await M.setupPlayer({});
  const tracks = [];
  for (let i = 0; i < 4; i++) {
    const url = `https://cdn.test/skip-${i}.mp3`;
    simulator.media.describe(url, { duration: 600 });
    tracks.push({ url, title: `Track ${i}` });
  }
  await M.add(tracks, -1);
  const intents = [];
  nativeEvents.addListener('playback-play-when-ready-changed', (body) => intents.push(body.playWhenReady));
  await M.play();
  await simulator.advance(1);

  for (let round = 0; round < 20; round++) {
    const current = await M.getActiveTrackIndex();
    if (round % 2 === 1 && current < tracks.length - 1) await M.skipToNext(10);
    else await M.skip((current + 2) % tracks.length, 10);
    await simulator.advance(1);
    const index = await M.getActiveTrackIndex();
    const state = (await M.getPlaybackState()).state;
    const position = await M.getPosition();
    check(state === 'playing', `round ${round}: playing on (state ${state})`);
    check((await M.getPlayWhenReady()) === true, `round ${round}: the play intent stays on`);
    check(position > 10.5 && position < 11.5, `round ${round}: the position moves on from 10 (${position})`);
    check(index >= 0, `round ${round}: a track is active`);
    await simulator.settle();
  }
  check(!intents.includes(false), 'play-when-ready never turned off');
  simulator.finish(0);
})();
