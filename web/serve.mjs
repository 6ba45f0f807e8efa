// SPDX-License-Identifier: Apache-2.0
// A small static server for the page: serves one folder on this computer
// only (127.0.0.1), with the MIME types a browser needs for ES modules and
// WebAssembly, and prints the address.
//
//   node web/serve.mjs [folder] [port]     (port 0 picks a free one)
import {createReadStream, statSync} from 'node:fs';
import {createServer} from 'node:http';
import path from 'node:path';

const root = path.resolve(process.argv[2] ?? 'build/web/site');
const port = Number(process.argv[3] ?? process.env.PORT ?? 8057);

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.json': 'application/json',
};

const server = createServer((req, res) => {
  let file;
  try {
    const url = new URL(req.url, 'http://localhost');
    file = path.resolve(root, '.' + decodeURIComponent(url.pathname));
  } catch {
    res.writeHead(400).end();
    return;
  }
  if (file !== root && !file.startsWith(root + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  try {
    if (statSync(file).isDirectory()) file = path.join(file, 'index.html');
    const size = statSync(file).size;
    res.writeHead(200, {'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
                        'Content-Length': size, 'Cache-Control': 'no-cache'});
    if (req.method === 'HEAD') res.end();
    else createReadStream(file).pipe(res);
  } catch {
    res.writeHead(404, {'Content-Type': 'text/plain'}).end('not found\n');
  }
});

server.listen(port, '127.0.0.1', () => {
  console.log(`nb57 page: http://127.0.0.1:${server.address().port}/  (serving ${root}; Ctrl-C stops)`);
});
