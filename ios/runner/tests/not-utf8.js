// A bundle that is not UTF-8 is refused, not run as some other script.
simulator.finish(0);
const text = 'ÿ';
