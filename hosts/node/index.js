'use strict';
// Keyboard and mouse capture, filtering and injection through the QuarrowKeyboardMouse driver.
module.exports = require('./lib/api');
