// What the call bench's scripts share: reading an option from the command line, and waiting.

/** The value after `name` on the command line, or `dflt` without it. */
export const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
