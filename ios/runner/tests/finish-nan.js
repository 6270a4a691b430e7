// NaN is no exit status: the run fails.
registerComponent('wavelantern', () => {});
simulator.finish(NaN);
