// A rejection that nothing handles fails the run.
registerComponent('wavelantern', () => {});
(async () => {
  await simulator.settle();
  throw new Error('deliberate');
})();
