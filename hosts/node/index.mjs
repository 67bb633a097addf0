// The package as an ES module: the CommonJS entry's own objects, named and as the default export. Node
// finds the names in lib/api.js's `module.exports = {...}`, so a name added there is exported here too.
export * from './index.js';
export { default } from './index.js';
