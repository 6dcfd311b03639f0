// A small WebSocket server on 127.0.0.1 for the page's live tracks: it takes connections (the
// opening handshake of RFC 6455) and keeps every text message it receives, in order. It sends
// nothing but the handshake, pongs and the close reply.
import crypto from 'node:crypto';
import http from 'node:http';

const kGuid = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// Resolves to { url, messages, connections, close() }.
export function wsServer() {
    const messages = [];
    const sockets = new Set();
    let connections = 0;
    const server = http.createServer((request, response) => {
        response.writeHead(426);
        response.end();
    });
    server.on('upgrade', (request, socket) => {
        const key = request.headers['sec-websocket-key'];
        if (!key) {
            socket.destroy();
            return;
        }
        const accept = crypto.createHash('sha1').update(key + kGuid).digest('base64');
        socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n' +
                     `Connection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
        ++connections;
        sockets.add(socket);
        let buffer = Buffer.alloc(0);
        let pieces = [];
        socket.on('data', (data) => {
            buffer = Buffer.concat([buffer, data]);
            for (;;) {
                if (buffer.length < 2) return;
                const fin = (buffer[0] & 0x80) !== 0, opcode = buffer[0] & 0x0f;
                const masked = (buffer[1] & 0x80) !== 0;
                let length = buffer[1] & 0x7f, at = 2;
                if (length === 126) {
                    if (buffer.length < 4) return;
                    length = buffer.readUInt16BE(2);
                    at = 4;
                } else if (length === 127) {
                    if (buffer.length < 10) return;
                    length = Number(buffer.readBigUInt64BE(2));
                    at = 10;
                }
                const maskAt = at;
                if (masked) at += 4;
                if (buffer.length < at + length) return;
                const payload = Buffer.from(buffer.subarray(at, at + length));
                if (masked) for (let i = 0; i < length; ++i) payload[i] ^= buffer[maskAt + (i & 3)];
                buffer = buffer.subarray(at + length);
                if (opcode === 0x8) {  // close: answered, then ended
                    socket.end(Buffer.from([0x88, 0]));
                    return;
                }
                if (opcode === 0x9) {  // ping
                    socket.write(Buffer.concat([Buffer.from([0x8a, payload.length]), payload]));
                    continue;
                }
                if (opcode === 0x1 || opcode === 0x0) {
                    pieces.push(payload);
                    if (fin) {
                        messages.push(Buffer.concat(pieces).toString('utf8'));
                        pieces = [];
                    }
                }
            }
        });
        socket.on('close', () => sockets.delete(socket));
        socket.on('error', () => sockets.delete(socket));
    });
    return new Promise((resolve, reject) => {
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            resolve({
                url: `ws://127.0.0.1:${server.address().port}`,
                messages,
                get connections() { return connections; },
                close: () => new Promise((done) => {
                    for (const s of sockets) s.destroy();
                    server.close(() => done());
                }),
            });
        });
    });
}

// A port on 127.0.0.1 where nothing listens (taken from the system, then let go).
export function closedPort() {
    return new Promise((resolve) => {
        const s = http.createServer();
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}
