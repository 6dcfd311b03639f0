// A static file server on 127.0.0.1 for the browser tests (browsers load no wasm from file://):
// the built module's folder under /web/, the tests' pages under /pages/. It listens on a port
// the system picks, only on the loopback address, and only while a test runs.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.mjs': 'text/javascript; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.json': 'application/json',
    '.rgba': 'application/octet-stream',
    '.mp4': 'video/mp4',
    '.webm': 'video/webm',
};

// roots: { '/web/': folder, '/pages/': folder, ... }. Resolves to { url, close() }.
export function serve(roots) {
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        const prefix = Object.keys(roots).find((p) => url.pathname.startsWith(p));
        let file = null;
        if (prefix) {
            const root = path.resolve(roots[prefix]);
            const candidate = path.resolve(root, decodeURIComponent(url.pathname.slice(prefix.length)));
            // Nothing outside the folders named.
            if (candidate.startsWith(root + path.sep) && fs.existsSync(candidate) &&
                fs.statSync(candidate).isFile())
                file = candidate;
        }
        if (!file) {
            response.writeHead(404, { 'content-type': 'text/plain' });
            response.end('not found');
            return;
        }
        response.writeHead(200, {
            'content-type': kTypes[path.extname(file)] || 'application/octet-stream',
            'cache-control': 'no-store',
        });
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve, reject) => {
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            resolve({
                url: `http://127.0.0.1:${port}`,
                close: () => new Promise((done) => {
                    server.closeAllConnections?.();
                    server.close(() => done());
                }),
            });
        });
    });
}
