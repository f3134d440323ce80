// A straightforward helper in Node with the `ws` package, as a baseline for the benchmarks:
// endpoint discovery, one WebSocket per folder with the API key, the hello, and "read" requests
// answered from the folder. Nothing else (no approvals, guards, sandbox or other kinds).
//
//   node helper.js SERVER FOLDER...   (the API key is the first line of standard input)
'use strict';
const fs = require('fs');
const path = require('path');
const https = require('https');
const crypto = require('crypto');
const readline = require('readline');
const WebSocket = require('ws');

const [server, ...folders] = process.argv.slice(2);
const deviceId = crypto.randomUUID();

function discover(callback) {
  https.get(server + '/api/desktop/config', (res) => {
    let body = '';
    res.on('data', (chunk) => (body += chunk));
    res.on('end', () => {
      const url = new URL(server);
      try {
        const port = JSON.parse(body).data.apiPort;
        if (Number.isInteger(port)) url.port = String(port);
      } catch (e) {}
      callback(url.origin.replace(/^http/, 'ws'));
    });
  }).on('error', () => callback(server.replace(/^http/, 'ws')));
}

function inside(root, relative) {
  const full = path.resolve(root, relative || '.');
  return full === root || full.startsWith(root + path.sep) ? full : null;
}

async function answer(root, request) {
  if (request.kind !== 'read') return { ok: false, error: 'unsupported: ' + request.kind };
  const file = inside(root, request.path);
  if (!file) return { ok: false, error: 'path outside the folder' };
  try {
    return { content: await fs.promises.readFile(file, 'utf8'), ok: true };
  } catch (e) {
    return { error: e.message, ok: false };
  }
}

function connect(bridge, key, folder) {
  const root = fs.realpathSync(folder);
  const ws = new WebSocket(bridge, { headers: { Authorization: 'Bearer ' + key } });
  ws.on('open', () => {
    const id = crypto.createHash('sha256').update(root).digest('hex').slice(0, 12);
    ws.send(JSON.stringify({ authClose: true, capabilities: [], deviceId: deviceId + '-r-' + id,
                             folderName: path.basename(root), label: 'node · ' + path.basename(root),
                             type: 'bridge_hello' }));
  });
  ws.on('message', async (data) => {
    let frame;
    try {
      frame = JSON.parse(data.toString());
    } catch (e) {
      return;
    }
    if (frame.type === 'bridge_ready') {
      process.stdout.write(JSON.stringify({ ev: 'connected', folder: root }) + '\n');
    } else if (frame.type === 'bridge_exec') {
      const started = Date.now();
      const result = await answer(root, frame);
      result.durationMs = Date.now() - started;
      ws.send(JSON.stringify({ reqId: frame.reqId, result, type: 'bridge_result' }));
    }
  });
  ws.on('close', () => process.stdout.write(JSON.stringify({ ev: 'closed', folder: root }) + '\n'));
  ws.on('error', () => {});
  return ws;
}

const input = readline.createInterface({ input: process.stdin });
let sockets = null;
input.once('line', (key) => {
  discover((bridge) => {
    sockets = folders.map((folder) => connect(bridge, key.trim(), folder));
  });
});
input.on('close', () => {
  for (const ws of sockets || []) ws.close(1000);
  setTimeout(() => process.exit(0), 200).unref();
});
