// bundle-runner: after-app-bundle
// Linux file names are bytes: links to files whose names are no UTF-8 (bytes FF FE), as a path
// and through a play link, are queued and played under names that show those bytes escaped.
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  simulator.media.describe('file:///music/%FF%FE.mp3', { duration: 5 });
  simulator.media.describe('file:///music/%FF%FE%20b.mp3', { duration: 5 });

  check(await simulator.openURL('file:///music/%FF%FE.mp3') === true, 'the file link is accepted');
  await simulator.settle();
  check(/wavelantern: track \d+: %FF%FE\.mp3\n/.test(simulator.stdout()), `the file plays: ${simulator.stdout()}`);

  check(await simulator.openURL('wavelantern://play?url=/music/%FF%FE%20b.mp3') === true, 'the play link is accepted');
  await simulator.advance(6);
  const out = simulator.stdout();
  check(/wavelantern: track \d+: %FF%FE b\.mp3\n/.test(out), `the play link's file plays next: ${out}`);
  simulator.finish(0);
})();
