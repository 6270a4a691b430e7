// A fraction is no exit status, and 0.5 is no pass: the run fails.
registerComponent('wavelantern', () => {});
simulator.finish(0.5);
