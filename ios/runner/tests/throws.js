// An uncaught error fails the run even after the bundle asked to finish with success.
registerComponent('wavelantern', () => {});
setTimeout(() => { throw new Error('deliberate'); }, 0);
simulator.finish(0);
