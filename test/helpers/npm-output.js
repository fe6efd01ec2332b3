// What a package's install step wrote, as npm shows it: when the step fails, npm prints its output
// with each line prefixed ("npm error " from npm 10, "npm ERR! " before).
'use strict';

function installStepOutput({ stdout, stderr }) {
  return `${stdout}${stderr}`.replace(/^npm (error|ERR!) ?/gm, '');
}

module.exports = { installStepOutput };
