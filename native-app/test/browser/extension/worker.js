// Runs the steps of script.json, which the test harness puts beside this file, against the
// native-messaging host, and reports every answer and every chrome.runtime.lastError text to the
// harness's loopback server. A step sends its requests either one by one with sendNativeMessage
// (the browser starts a host for each) or over one connectNative port (one host for all of them,
// ended by disconnect).
const HOST = 'com.quillory.host';

function get(server, path, payload) {
  const query = payload === undefined ? '' : '?' + encodeURIComponent(JSON.stringify(payload));
  return fetch(server + path + query);
}

// The request of a step, with "padding" characters of filler when the step asks for a large one.
function withPadding(request, padding) {
  return padding ? { ...request, padding: 'x'.repeat(padding) } : request;
}

function sendOne(request) {
  return new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(HOST, request, (answer) => {
      const error = chrome.runtime.lastError;
      resolve(error ? { error: error.message } : { answer });
    });
  });
}

async function messageStep(step) {
  const results = [];
  for (const request of step.requests) {
    results.push(await sendOne(withPadding(request, step.padding)));
  }
  return { results };
}

// Posts every request at once: the host answers them in order, one at a time. Waits for as many
// answers as requests (or for the browser to end the connection), lets the harness look at the
// running host when the step holds, then disconnects.
async function portStep(server, step) {
  const port = chrome.runtime.connectNative(HOST);
  const results = [];
  let disconnected = null;
  const settled = new Promise((resolve) => {
    port.onMessage.addListener((answer) => {
      results.push({ answer });
      if (results.length === step.requests.length) resolve();
    });
    port.onDisconnect.addListener(() => {
      // Chromium gives the reason in lastError, Firefox in the port.
      const error = chrome.runtime.lastError || port.error;
      disconnected = error ? error.message : '';
      resolve();
    });
  });
  for (const request of step.requests) port.postMessage(withPadding(request, step.padding));
  await settled;
  if (disconnected === null) {
    if (step.hold) await get(server, '/hold/' + step.name);
    port.disconnect();
    return { results };
  }
  return { results, disconnected };
}

async function main() {
  // Loaded by hand, without a script from the harness, the extension does nothing by itself.
  const response = await fetch(chrome.runtime.getURL('script.json')).catch(() => null);
  if (!response || !response.ok) return;
  const script = await response.json();
  for (const step of script.steps) {
    let report;
    try {
      report = step.channel === 'port' ? await portStep(script.server, step) : await messageStep(step);
    } catch (e) {
      report = { exception: String(e) };
    }
    await get(script.server, '/report/' + step.name, { id: chrome.runtime.id, ...report });
  }
  await get(script.server, '/done', { id: chrome.runtime.id });
}

main();
