// After a track fails, every way of moving on to a playable track plays it: a failed system player
// is never reused.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

const FAILURES = {
  network: { failWithCode: -1009 },
  missingFile: null, // a file that does not exist
  undecodable: { playable: false },
  duringPlay: { duration: 60, failToPlayToEndAt: 1 },
};

const RECOVERIES = {
  resetAddPlay: async (M, good) => { await M.reset(); await M.add([good], -1); await M.play(); },
  setQueuePlay: async (M, good) => { await M.setQueue([good]); await M.play(); },
  load: async (M, good) => { await M.load(good); await M.play(); },
  skip: async (M, good) => { const at = await M.add([good], -1); await M.skip(at, 0); await M.play(); },
};

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  await M.setupPlayer({});
  let n = 0;
  for (const [failure, description] of Object.entries(FAILURES)) {
    for (const [recovery, recover] of Object.entries(RECOVERIES)) {
      n++;
      const what = `${failure} then ${recovery}`;
      const bad = description ? { url: `https://cdn.test/bad-${n}.mp3`, title: `Bad ${n}` }
        : { url: `file:///nonexistent-wavelantern/bad-${n}.mp3`, title: `Bad ${n}` };
      const good = { url: `https://cdn.test/good-${n}.mp3`, title: `Good ${n}` };
      if (description) simulator.media.describe(bad.url, description);
      simulator.media.describe(good.url, { duration: 60 });

      await M.reset();
      await M.add([bad], -1);
      await M.play();
      await simulator.advance(2);
      check((await M.getPlaybackState()).state === 'error', `${what}: the bad track fails first (${JSON.stringify(await M.getPlaybackState())})`);

      await recover(M, good);
      await simulator.advance(2);
      const state = (await M.getPlaybackState()).state;
      check(state === 'playing', `${what}: the new track plays (state ${state})`);
      const active = await M.getActiveTrack();
      check(active && active.title === good.title, `${what}: the new track is active`);
      check((await M.getPosition()) > 1, `${what}: its position moves`);
    }
  }
  simulator.finish(0);
})();
