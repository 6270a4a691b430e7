// A bundle that never calls simulator.finish() fails once nothing is left to happen.
registerComponent('wavelantern', () => {});
setTimeout(() => console.log('never: the clock does not move by itself'), 1000);
