// The tracks live: boxes and ids drawn over the effect, and every frame's record sent to a
// WebSocket address the user types (one JSON object a message, the JSON lines' line). The page
// only connects out, never waits for the connection: a frame the socket cannot take at once is
// dropped and counted, and a connection that fails is said in one line while the page goes on.

// The address as typed, if it is a WebSocket URL (ws: or wss:) with a host; else why not.
export function checkSocketAddress(text) {
    const typed = String(text).trim();
    if (!typed) return { error: 'type a WebSocket address, for example ws://127.0.0.1:9000' };
    let url;
    try {
        url = new URL(typed);
    } catch {
        return { error: `'${typed}' is not an address (for example ws://127.0.0.1:9000)` };
    }
    if (url.protocol !== 'ws:' && url.protocol !== 'wss:')
        return { error: `'${typed}' is not a WebSocket address: it must start with ws:// or wss://` };
    if (!url.hostname) return { error: `'${typed}' names no host` };
    if (url.username || url.password)
        return { error: `'${typed}' holds a user name or password: leave them out of the address` };
    return { url: url.href };
}

// Frames wait in the socket's buffer up to this much; past it they are dropped.
const kMaxBufferedBytes = 1 << 20;

export class TrackSocket {
    // say(line, isError): the page's line for the socket.
    constructor(url, say) {
        this.url = url;
        this.say = say;
        this.sent = 0;
        this.dropped = 0;
        this.opened = false;
        this.closedByUser = false;
        this.socket = new WebSocket(url);
        this.socket.addEventListener('open', () => {
            this.opened = true;
            this.say(`Sending every frame's tracks to ${url}`);
        });
        // An error event is always followed by close, which says it once.
        this.socket.addEventListener('close', (e) => {
            if (this.closedByUser) return;
            if (!this.opened) this.say(`Could not connect to ${url}: the page goes on without it`, true);
            else this.say(`${url} closed the connection (code ${e.code}) after ${this.sent} frames`, true);
            this.onclose?.();
        });
    }

    get open() { return this.socket.readyState === WebSocket.OPEN; }

    send(line) {
        if (!line || !this.open) return;
        if (this.socket.bufferedAmount > kMaxBufferedBytes) {
            ++this.dropped;
            return;
        }
        this.socket.send(line);
        ++this.sent;
    }

    close() {
        this.closedByUser = true;
        this.socket.close(1000);
        const dropped = this.dropped ? `, ${this.dropped} dropped while it was slow` : '';
        this.say(`Stopped sending to ${this.url}: ${this.sent} frames sent${dropped}`);
    }
}

// Boxes and ids of the record's blobs over the effect, on the overlay canvas (its pixels the
// effect's size); the box's outline fades with the blob.
export function drawTracks(canvas, record) {
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, canvas.width, canvas.height);
    if (!record) return;
    const w = canvas.width, h = canvas.height;
    const font = Math.max(11, Math.round(h / 36));
    g.font = `600 ${font}px system-ui, sans-serif`;
    g.lineWidth = Math.max(1, h / 360);
    g.textBaseline = 'bottom';
    for (const b of record.blobs) {
        const alpha = Math.max(0.25, Math.min(1, b.alpha));
        const x = (b.x - b.w / 2) * w, y = (b.y - b.h / 2) * h;
        g.strokeStyle = `rgba(92, 200, 255, ${alpha})`;
        g.strokeRect(x, y, b.w * w, b.h * h);
        const label = String(b.id);
        const tw = g.measureText(label).width + 6;
        g.fillStyle = `rgba(11, 13, 18, ${0.7 * alpha})`;
        g.fillRect(x, y - font - 2, tw, font + 2);
        g.fillStyle = `rgba(92, 200, 255, ${alpha})`;
        g.fillText(label, x + 3, y);
    }
}
