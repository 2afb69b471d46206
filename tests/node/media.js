'use strict';
// Small generators for the fake server's media: PNG images drawn from rectangles, lines and
// circles, and one-page PDF documents. No dependencies beyond Node's zlib.

const zlib = require('zlib');

const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
})();

function crc32(buffer) {
    let c = 0xffffffff;
    for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(typed));
    return Buffer.concat([length, typed, crc]);
}

function hex(color) {
    const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})?$/i.exec(color);
    return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16), m[4] ? parseInt(m[4], 16) : 255];
}

class Canvas {
    constructor(width, height, background = '#00000000') {
        this.width = width;
        this.height = height;
        this.pixels = Buffer.alloc(width * height * 4);
        this.fillRect(0, 0, width, height, background, true);
    }

    blend(x, y, [r, g, b, a], replace) {
        if (x < 0 || y < 0 || x >= this.width || y >= this.height) return;
        const i = (y * this.width + x) * 4;
        const p = this.pixels;
        if (replace || a === 255) {
            p[i] = r; p[i + 1] = g; p[i + 2] = b; p[i + 3] = a;
            return;
        }
        const alpha = a / 255;
        const under = p[i + 3] / 255;
        const out = alpha + under * (1 - alpha);
        if (out === 0) return;
        p[i] = Math.round((r * alpha + p[i] * under * (1 - alpha)) / out);
        p[i + 1] = Math.round((g * alpha + p[i + 1] * under * (1 - alpha)) / out);
        p[i + 2] = Math.round((b * alpha + p[i + 2] * under * (1 - alpha)) / out);
        p[i + 3] = Math.round(out * 255);
    }

    fillRect(x, y, w, h, color, replace = false) {
        const rgba = hex(color);
        for (let yy = Math.max(0, Math.floor(y)); yy < Math.min(this.height, Math.ceil(y + h)); yy++)
            for (let xx = Math.max(0, Math.floor(x)); xx < Math.min(this.width, Math.ceil(x + w)); xx++)
                this.blend(xx, yy, rgba, replace);
        return this;
    }

    // A straight stroke of the given width between two points.
    line(x1, y1, x2, y2, width, color) {
        const rgba = hex(color);
        const half = width / 2;
        const minX = Math.floor(Math.min(x1, x2) - half), maxX = Math.ceil(Math.max(x1, x2) + half);
        const minY = Math.floor(Math.min(y1, y2) - half), maxY = Math.ceil(Math.max(y1, y2) + half);
        const dx = x2 - x1, dy = y2 - y1;
        const len2 = dx * dx + dy * dy || 1;
        for (let y = minY; y <= maxY; y++) {
            for (let x = minX; x <= maxX; x++) {
                const t = Math.max(0, Math.min(1, ((x - x1) * dx + (y - y1) * dy) / len2));
                const px = x1 + t * dx - x, py = y1 + t * dy - y;
                if (px * px + py * py <= half * half) this.blend(x, y, rgba, false);
            }
        }
        return this;
    }

    circle(cx, cy, radius, color) {
        const rgba = hex(color);
        for (let y = Math.floor(cy - radius); y <= Math.ceil(cy + radius); y++)
            for (let x = Math.floor(cx - radius); x <= Math.ceil(cx + radius); x++)
                if ((x - cx) ** 2 + (y - cy) ** 2 <= radius * radius) this.blend(x, y, rgba, false);
        return this;
    }

    png() {
        const header = Buffer.alloc(13);
        header.writeUInt32BE(this.width, 0);
        header.writeUInt32BE(this.height, 4);
        header[8] = 8; // bit depth
        header[9] = 6; // RGBA
        const rows = Buffer.alloc((this.width * 4 + 1) * this.height);
        for (let y = 0; y < this.height; y++) {
            rows[y * (this.width * 4 + 1)] = 0;
            this.pixels.copy(rows, y * (this.width * 4 + 1) + 1, y * this.width * 4, (y + 1) * this.width * 4);
        }
        return Buffer.concat([
            Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
            chunk('IHDR', header),
            chunk('IDAT', zlib.deflateSync(rows)),
            chunk('IEND', Buffer.alloc(0)),
        ]);
    }
}

// A one-page PDF with a title and lines of text (Latin-1, so Spanish accents print).
function pdf(title, lines) {
    const escape = (text) => text.replace(/[\\()]/g, (c) => '\\' + c);
    let content = 'BT /F1 20 Tf 56 780 Td (' + escape(title) + ') Tj ET\n';
    lines.forEach((line, index) => {
        content += 'BT /F1 12 Tf 56 ' + (740 - index * 18) + ' Td (' + escape(line) + ') Tj ET\n';
    });
    const stream = Buffer.from(content, 'latin1');
    const objects = [
        '<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
        '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    ];
    const parts = [Buffer.from('%PDF-1.4\n', 'latin1')];
    const offsets = [];
    let size = parts[0].length;
    const push = (buffer) => {
        parts.push(buffer);
        size += buffer.length;
    };
    objects.forEach((body, index) => {
        offsets.push(size);
        push(Buffer.from(`${index + 1} 0 obj\n${body}\nendobj\n`, 'latin1'));
    });
    offsets.push(size);
    push(Buffer.concat([
        Buffer.from(`5 0 obj\n<< /Length ${stream.length} >>\nstream\n`, 'latin1'),
        stream,
        Buffer.from('\nendstream\nendobj\n', 'latin1'),
    ]));
    const xref = size;
    let table = `xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n`;
    for (const offset of offsets) table += String(offset).padStart(10, '0') + ' 00000 n \n';
    table += `trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    push(Buffer.from(table, 'latin1'));
    return Buffer.concat(parts);
}

// A photo-like picture: sky or wall, floor, and a few objects, tinted by `seed`.
function photo(seed, width = 640, height = 480) {
    const palettes = [
        ['#dfe7ee', '#9aa7b1', '#c0392b', '#34495e'],
        ['#f3ead7', '#b59b74', '#2980b9', '#7f8c8d'],
        ['#e8f1e4', '#7e9a72', '#e67e22', '#2c3e50'],
        ['#eee6f3', '#a690b8', '#16a085', '#5d4e6d'],
        ['#f6efe6', '#c8a27c', '#8e44ad', '#3d3d3d'],
    ];
    const [wall, floor, accent, dark] = palettes[seed % palettes.length];
    const c = new Canvas(width, height, wall + 'ff');
    c.fillRect(0, height * 0.62, width, height * 0.38, floor);
    for (let i = 0; i < 6; i++) c.line(0, height * (0.62 + i * 0.07), width, height * (0.62 + i * 0.07), 2, '#00000018');
    const x = 60 + ((seed * 97) % (width - 260));
    c.fillRect(x, height * 0.22, 180, height * 0.4, dark);
    c.fillRect(x + 12, height * 0.26, 156, height * 0.16, accent);
    c.line(x + 20, height * 0.5, x + 160, height * 0.58, 6, '#ffffffaa');
    c.circle(width * 0.78, height * 0.3, 42, accent + 'cc');
    c.line(width * 0.78, height * 0.3 + 42, width * 0.78, height * 0.62, 5, dark);
    return c;
}

function scaled(canvas, width, height) {
    const out = new Canvas(width, height);
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            const sx = Math.floor((x * canvas.width) / width), sy = Math.floor((y * canvas.height) / height);
            canvas.pixels.copy(out.pixels, (y * width + x) * 4, (sy * canvas.width + sx) * 4, (sy * canvas.width + sx) * 4 + 4);
        }
    }
    return out;
}

// A floor plan: outer walls, rooms with light fills, doors as gaps. `variant` changes the layout.
function floorPlan(variant, width = 1600, height = 1000) {
    const c = new Canvas(width, height, '#fbfaf7ff');
    const rooms = variant === 0
        ? [[80, 80, 560, 420, '#eef4fb'], [640, 80, 460, 420, '#f4f1fa'], [1100, 80, 420, 420, '#eef8f1'],
           [80, 500, 720, 420, '#fbf3ea'], [800, 500, 720, 420, '#f1f3f5']]
        : [[80, 80, 480, 840, '#f4f1fa'], [560, 80, 960, 380, '#eef4fb'], [560, 460, 500, 460, '#fbf3ea'],
           [1060, 460, 460, 460, '#eef8f1']];
    for (const [x, y, w, h, fill] of rooms) c.fillRect(x, y, w, h, fill);
    for (const [x, y, w, h] of rooms) {
        c.line(x, y, x + w, y, 6, '#3b3f46');
        c.line(x, y + h, x + w, y + h, 6, '#3b3f46');
        c.line(x, y, x, y + h, 6, '#3b3f46');
        c.line(x + w, y, x + w, y + h, 6, '#3b3f46');
        // A door: a gap in the bottom wall with its swing.
        c.fillRect(x + w / 2 - 40, y + h - 5, 80, 10, '#fbfaf7');
        c.line(x + w / 2 - 40, y + h, x + w / 2 - 40, y + h - 70, 2, '#8a8f98');
    }
    c.line(40, 40, width - 40, 40, 14, '#2b2e33');
    c.line(40, height - 40, width - 40, height - 40, 14, '#2b2e33');
    c.line(40, 40, 40, height - 40, 14, '#2b2e33');
    c.line(width - 40, 40, width - 40, height - 40, 14, '#2b2e33');
    return c;
}

// A layer drawn over a plan: coloured runs on a transparent background.
function planLayer(kind, width = 1600, height = 1000) {
    const c = new Canvas(width, height);
    const color = kind === 'electric' ? '#f1c40fff' : '#2e86deff';
    const runs = kind === 'electric'
        ? [[120, 150, 1480, 150], [120, 150, 120, 880], [700, 150, 700, 880], [120, 880, 1480, 880], [1300, 150, 1300, 880]]
        : [[200, 460, 1400, 460], [200, 460, 200, 800], [1000, 460, 1000, 820], [1400, 460, 1400, 300]];
    for (const [x1, y1, x2, y2] of runs) c.line(x1, y1, x2, y2, 8, color);
    for (const [x1, y1] of runs) c.circle(x1, y1, 14, color);
    return c;
}

module.exports = { Canvas, pdf, photo, scaled, floorPlan, planLayer };
