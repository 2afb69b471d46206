#!/usr/bin/env node
// Stateful stand-in for the Orvanta server, for end-to-end tests and the demo only: every REST
// operation of the app, its media, and the real socket.io server, on one loopback port.
//
//   node fake-server.js [port] [--demo]   (port 0 or none: a free port)
//
// --demo seeds believable Spanish data (accounts, tasks, plans, comments, history); see demo.js.
// Prints "LISTENING <port>" on stdout once it accepts connections; ends on SIGTERM or when its
// stdin closes (so a crashed test never leaves it behind).
//
// Test controls, under /__test/ (never used by the app):
//   GET  /__test/state            -> {"requests": [...], "sockets": [{"token": ...}], "users": [...],
//                                     "issues": [...], "zones": [...], "settings": {...},
//                                     "contacts": [...], "resetTokens": [...], "tokens": [...]}
//                                 ("tokens": every bearer token issued so far, expired ones too)
//   POST /__test/users            {"username", "password", "email"?, "role"?} adds an account
//   POST /__test/emit             {"event", "data"?} sends a real-time event to every socket
//   POST /__test/expire           every token issued so far stops being valid; from then on every
//                                 REST request of the app is answered 401 until the next sign-in
//   POST /__test/issues/<id>      {...fields} changes a task as another user would, and sends
//                                 "issue:updated" to every socket
//   POST /__test/issues           {"as": username, ...fields} creates a task as that user would,
//                                 and sends "issue:created" to every socket
//   POST /__test/outage           {"ms"} acts out a restart: every connection drops without a word,
//                                 nothing is accepted for that long, then the server is back with
//                                 its state (accounts, tokens, tasks) as it was
'use strict';

const http = require('http');
const crypto = require('crypto');
const { Server } = require('socket.io');
const media = require('./media');

const store = {
    users: new Map(), // id -> {id, username, email, role, password, created_at, avatar_url, avatar_thumb_url}
    issues: new Map(), // id -> wire issue
    logs: [], // wire logs
    comments: [], // flat wire comments (parent_id links them)
    maps: new Map(), // id -> {id, name, file_url, thumb_url, parent_id, created_by, archived}
    zones: [],
    files: new Map(), // path -> {type, bytes}
    releases: [], // the release feed's elements, newest first (the demo seeds them)
    settings: {
        MAX_UPLOAD_BYTES: 8388608,
        RATE_LIMIT_ENABLED: true,
        RATE_LIMIT_WINDOW_MS: 60000,
        RATE_LIMIT_MAX: 300,
        ADMIN_EMAIL: 'admin@orvanta.test',
        PUBLIC_URL: 'http://127.0.0.1',
        MAILPIT_URL: 'http://127.0.0.1:8025',
    },
    contacts: [],
    resetTokens: new Map(), // token -> user id
    next: { user: 1, issue: 1, log: 1, comment: 1, map: 1, zone: 1, file: 1 },
};
const tokens = new Map(); // token -> user id
const issuedTokens = []; // every token handed out, valid or not: what must never show up in the app's files
let expired = false;
const requests = [];
const startedAt = Date.now();

const now = () => new Date().toISOString();

// Accounts ---------------------------------------------------------------------------------------

function addUser({ username, password, email, role, created_at }) {
    const user = { id: store.next.user++, username, password, role: role || 'user', created_at: created_at || now() };
    if (email) user.email = email;
    store.users.set(user.id, user);
    return user;
}

function userByName(name) {
    for (const user of store.users.values()) if (user.username === name) return user;
    return undefined;
}

function publicUser(user) {
    const out = { id: user.id, username: user.username, role: user.role };
    if (user.email) out.email = user.email;
    if (user.avatar_url) out.avatar_url = user.avatar_url;
    if (user.avatar_thumb_url) out.avatar_thumb_url = user.avatar_thumb_url;
    return out;
}

function adminUser(user) {
    return { id: user.id, username: user.username, email: user.email ?? null, role: user.role, created_at: user.created_at };
}

function issueToken(user) {
    const token = crypto.randomBytes(18).toString('hex');
    tokens.set(token, user.id);
    issuedTokens.push(token);
    return token;
}

// Files ------------------------------------------------------------------------------------------

const mimeByExtension = {
    jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp',
    pdf: 'application/pdf', txt: 'text/plain', md: 'text/markdown', markdown: 'text/markdown',
};

function storeFile(folder, filename, bytes, type) {
    const extension = (filename.split('.').pop() || 'bin').toLowerCase().replace(/[^a-z0-9]/g, '');
    const path = `/uploads/${folder}/${store.next.file++}-${crypto.randomBytes(4).toString('hex')}.${extension}`;
    store.files.set(path, { type: type || mimeByExtension[extension] || 'application/octet-stream', bytes });
    return path;
}

// Images keep their bytes; the thumbnail of an uploaded image is the image itself.
function storeImage(folder, filename, bytes) {
    const path = storeFile(folder, filename, bytes);
    return { url: path, thumb: path };
}

// Multipart bodies: {fields: {name: text}, files: {name: {filename, type, bytes}}}.
function parseMultipart(buffer, contentType) {
    const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
    const result = { fields: {}, files: {} };
    if (!match) return result;
    const boundary = Buffer.from('--' + (match[1] || match[2]).trim());
    let position = buffer.indexOf(boundary);
    while (position !== -1) {
        const start = position + boundary.length;
        if (buffer.slice(start, start + 2).toString() === '--') break;
        const headerEnd = buffer.indexOf('\r\n\r\n', start);
        if (headerEnd === -1) break;
        const headers = buffer.slice(start + 2, headerEnd).toString('utf8');
        const next = buffer.indexOf(boundary, headerEnd + 4);
        if (next === -1) break;
        const content = buffer.slice(headerEnd + 4, next - 2); // the CR LF before the boundary
        const name = /name="([^"]*)"/i.exec(headers);
        const filename = /filename="([^"]*)"/i.exec(headers);
        const type = /content-type:\s*([^\r\n]+)/i.exec(headers);
        if (name) {
            if (filename) result.files[name[1]] = { filename: decodeURIComponent(filename[1]), type: type && type[1], bytes: content };
            else result.fields[name[1]] = content.toString('utf8');
        }
        position = next;
    }
    return result;
}

// Tasks ------------------------------------------------------------------------------------------

function issueOrder(order) {
    const rank = { critical: 0, high: 1, medium: 2, low: 3 };
    const statusRank = { open: 0, in_progress: 1, resolved: 2 };
    switch (order) {
    case 'old': return (a, b) => a.id - b.id;
    case 'priority': return (a, b) => rank[a.priority] - rank[b.priority] || b.id - a.id;
    case 'due_date': return (a, b) => (a.due_date || '9999').localeCompare(b.due_date || '9999') || b.id - a.id;
    case 'status': return (a, b) => statusRank[a.status] - statusRank[b.status] || b.id - a.id;
    case 'cat': return (a, b) => a.category.localeCompare(b.category, 'es') || b.id - a.id;
    default: return (a, b) => b.id - a.id;
    }
}

function listIssues(query, user) {
    const q = (query.get('q') || '').toLowerCase();
    let items = [...store.issues.values()].filter((issue) => {
        if (q && !(issue.title.toLowerCase().includes(q) || issue.description.toLowerCase().includes(q))) return false;
        if (query.get('status') && issue.status !== query.get('status')) return false;
        if (query.get('category') && issue.category !== query.get('category')) return false;
        if (query.get('only_assigned_to_me') === 'true' && issue.assigned_to !== user.id) return false;
        if (query.get('only_created_by_me') === 'true' && issue.created_by !== user.id) return false;
        if (query.get('mapId') && issue.map_id !== Number(query.get('mapId'))) return false;
        if (query.get('assigned_to') && issue.assigned_to !== Number(query.get('assigned_to'))) return false;
        if (query.get('from') && issue.created_at.slice(0, 10) < query.get('from')) return false;
        if (query.get('to') && issue.created_at.slice(0, 10) > query.get('to')) return false;
        return true;
    });
    items.sort(issueOrder(query.get('order')));
    const page = Math.max(1, Number(query.get('page') || 1));
    const pageSize = Math.max(1, Math.min(200, Number(query.get('pageSize') || 50)));
    return { items: items.slice((page - 1) * pageSize, page * pageSize), page, pageSize, total: items.length };
}

function addLog(issueID, userID, action, oldValue, newValue, createdAt) {
    const log = { id: store.next.log++, issue_id: issueID, user_id: userID, action, old_value: oldValue ?? null,
                  new_value: newValue ?? null, created_at: createdAt || now() };
    store.logs.push(log);
    return log;
}

function addComment(issueID, user, text, parentID, createdAt) {
    const comment = { id: store.next.comment++, issue_id: issueID, user_id: user.id, username: user.username,
                      parent_id: parentID ?? null, text, created_at: createdAt || now() };
    store.comments.push(comment);
    return comment;
}

function commentTree(issueID) {
    const nodes = store.comments.filter((c) => c.issue_id === issueID).map((c) => ({ ...c, replies: [] }));
    const byID = new Map(nodes.map((n) => [n.id, n]));
    const roots = [];
    for (const node of nodes) {
        const parent = node.parent_id !== null && byID.get(node.parent_id);
        (parent ? parent.replies : roots).push(node);
    }
    return roots;
}

function assignee(id) {
    const user = id ? store.users.get(id) : undefined;
    return user ? { assigned_to: user.id, assigned_to_username: user.username } : { assigned_to: null, assigned_to_username: null };
}

function createIssue(fields, files, user) {
    const issue = {
        id: store.next.issue++,
        title: fields.title || '',
        category: fields.category || '',
        description: fields.description || '',
        lat: fields.lat !== undefined && fields.lat !== '' ? Number(fields.lat) : null,
        lng: fields.lng !== undefined && fields.lng !== '' ? Number(fields.lng) : null,
        photo_url: null, thumb_url: null, text_url: null,
        resolution_photo_url: null, resolution_thumb_url: null, resolution_text_url: null,
        status: 'open',
        priority: fields.priority || 'medium',
        due_date: fields.due_date || null,
        created_at: fields.created_at || now(),
        created_by: user.id,
        created_by_username: user.username,
        map_id: fields.map_id ? Number(fields.map_id) : null,
        ...assignee(fields.assigned_to ? Number(fields.assigned_to) : null),
    };
    if (files.photo) {
        const image = storeImage('issues', files.photo.filename, files.photo.bytes);
        issue.photo_url = image.url;
        issue.thumb_url = image.thumb;
    }
    if (files.file) issue.text_url = storeFile('issues', files.file.filename, files.file.bytes, files.file.type);
    store.issues.set(issue.id, issue);
    addLog(issue.id, user.id, 'create', null, issue.title, issue.created_at);
    return issue;
}

const loggedFields = { status: 'update_status', priority: 'update_priority', due_date: 'update_due_date',
                       category: 'update_category', map_id: 'update_map', assigned_to: 'assign' };

function updateIssue(issue, fields, files, user) {
    for (const key of ['title', 'description', 'category', 'status', 'priority']) {
        if (fields[key] !== undefined && fields[key] !== issue[key]) {
            if (loggedFields[key]) addLog(issue.id, user.id, loggedFields[key], issue[key], fields[key]);
            issue[key] = fields[key];
        }
    }
    if (fields.due_date !== undefined) {
        const due = fields.due_date || null;
        if (due !== issue.due_date) addLog(issue.id, user.id, 'update_due_date', issue.due_date, due);
        issue.due_date = due;
    }
    if (fields.map_id !== undefined) {
        const mapID = fields.map_id ? Number(fields.map_id) : null;
        if (mapID !== issue.map_id) addLog(issue.id, user.id, 'update_map', String(issue.map_id ?? ''), String(mapID ?? ''));
        issue.map_id = mapID;
    }
    for (const key of ['lat', 'lng']) if (fields[key] !== undefined) issue[key] = fields[key] === '' ? null : Number(fields[key]);
    if (fields.assigned_to !== undefined) {
        const next = assignee(fields.assigned_to ? Number(fields.assigned_to) : null);
        if (next.assigned_to !== issue.assigned_to)
            addLog(issue.id, user.id, 'assign', issue.assigned_to_username, next.assigned_to_username);
        Object.assign(issue, next);
    }
    if (files.photo) {
        const image = storeImage('issues', files.photo.filename, files.photo.bytes);
        issue.photo_url = image.url;
        issue.thumb_url = image.thumb;
    }
    if (files.file) issue.text_url = storeFile('issues', files.file.filename, files.file.bytes, files.file.type);
    if (files.resolution_photo) {
        const image = storeImage('issues', files.resolution_photo.filename, files.resolution_photo.bytes);
        issue.resolution_photo_url = image.url;
        issue.resolution_thumb_url = image.thumb;
    }
    if (files.resolution_doc)
        issue.resolution_text_url = storeFile('issues', files.resolution_doc.filename, files.resolution_doc.bytes, files.resolution_doc.type);
    return issue;
}

function stats() {
    const counts = { open: 0, in_progress: 0, resolved: 0 };
    for (const issue of store.issues.values()) counts[issue.status]++;
    return { ...counts, total: store.issues.size };
}

function statsDetails() {
    const byStatus = { open: 0, in_progress: 0, resolved: 0 };
    const byCategory = {};
    const byUser = new Map();
    for (const issue of store.issues.values()) {
        byStatus[issue.status]++;
        byCategory[issue.category] = (byCategory[issue.category] || 0) + 1;
        if (issue.created_by_username) byUser.set(issue.created_by_username, (byUser.get(issue.created_by_username) || 0) + 1);
    }
    const users = [...byUser.entries()].map(([username, count]) => ({ username, count })).sort((a, b) => b.count - a.count);
    return { byStatus, byCategory, byUser: users.slice(0, 10) };
}

// Activity on the tasks the user created or is assigned to, by others, newest first.
function notifications(user) {
    const mine = new Set([...store.issues.values()]
        .filter((i) => i.created_by === user.id || i.assigned_to === user.id).map((i) => i.id));
    const items = [];
    for (const comment of store.comments) {
        if (!mine.has(comment.issue_id) || comment.user_id === user.id) continue;
        items.push({ type: comment.parent_id === null ? 'comment' : 'reply', issue_id: comment.issue_id,
                     issue_title: store.issues.get(comment.issue_id).title, created_at: comment.created_at,
                     commenter_username: comment.username, text_preview: comment.text.slice(0, 120) });
    }
    for (const log of store.logs) {
        if (!mine.has(log.issue_id) || log.user_id === user.id || log.action === 'create') continue;
        items.push({ type: 'log', issue_id: log.issue_id, issue_title: store.issues.get(log.issue_id).title,
                     created_at: log.created_at, commenter_username: store.users.get(log.user_id)?.username ?? null,
                     action: log.action, old_value: log.old_value, new_value: log.new_value });
    }
    items.sort((a, b) => b.created_at.localeCompare(a.created_at));
    return { items: items.slice(0, 50) };
}

// Plans ------------------------------------------------------------------------------------------

function mapRef(map) {
    return { id: map.id, name: map.name, parent_id: map.parent_id };
}

function libraryMap(map) {
    return { id: map.id, name: map.name, file_url: map.file_url, thumb_url: map.thumb_url, parent_id: map.parent_id,
             created_by: map.created_by, created_by_username: store.users.get(map.created_by)?.username ?? null,
             archived: map.archived ? 1 : 0 };
}

function mapDetail(map) {
    const layers = [...store.maps.values()].filter((m) => m.parent_id === map.id && !m.archived)
        .map((m) => ({ id: m.id, name: m.name, file_url: m.file_url }));
    return { id: map.id, name: map.name, file_url: map.file_url, thumb_url: map.thumb_url, parent_id: map.parent_id, layers };
}

function addMap(name, bytes, filename, user, parentID = null) {
    const image = storeImage('maps', filename, bytes);
    const map = { id: store.next.map++, name, file_url: image.url, thumb_url: image.thumb, parent_id: parentID,
                  created_by: user.id, archived: false };
    store.maps.set(map.id, map);
    return map;
}

function addZone(mapID, name, geojson, color, user, createdAt) {
    const zone = { id: store.next.zone++, map_id: mapID, name, type: 'rectangle', geojson, color,
                   created_by: user.id, created_at: createdAt || now() };
    store.zones.push(zone);
    return zone;
}

// HTTP -------------------------------------------------------------------------------------------

function send(res, status, body) {
    if (status === 204) {
        res.writeHead(204);
        return res.end();
    }
    const text = body === undefined ? '' : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(text);
}

function readBody(req) {
    return new Promise((resolve) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => resolve(Buffer.concat(chunks)));
    });
}

function parseJSON(text) {
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

function bearerUser(req) {
    const header = req.headers.authorization || '';
    if (!header.startsWith('Bearer ')) return undefined;
    const id = tokens.get(header.slice(7));
    return id === undefined ? undefined : store.users.get(id);
}

function emit(event, data) {
    if (data === undefined) io.emit(event);
    else io.emit(event, data);
}

async function handleControl(req, res, path, body) {
    if (req.method === 'GET' && path === '/__test/state') {
        const sockets = [];
        for (const [, socket] of io.of('/').sockets) sockets.push({ token: socket.handshake.auth.token ?? null });
        return send(res, 200, {
            requests, sockets, users: [...store.users.values()].map(publicUser), issues: [...store.issues.values()],
            zones: store.zones, settings: store.settings, contacts: store.contacts, resetTokens: [...store.resetTokens.keys()],
            tokens: issuedTokens,
        });
    }
    if (req.method === 'POST' && path === '/__test/users') return send(res, 201, publicUser(addUser(body || {})));
    if (req.method === 'POST' && path === '/__test/emit') {
        emit(body.event, body.data);
        return send(res, 200, { sockets: io.of('/').sockets.size });
    }
    if (req.method === 'POST' && path === '/__test/expire') {
        tokens.clear();
        expired = true;
        return send(res, 200, {});
    }
    if (req.method === 'POST' && path === '/__test/outage') {
        send(res, 200, {});
        res.on('finish', () => {
            server.close();
            for (const socket of connections) socket.destroy();
            setTimeout(() => server.listen(listeningPort, '127.0.0.1'), Number((body && body.ms) || 2000));
        });
        return undefined;
    }
    if (req.method === 'POST' && path === '/__test/issues') {
        const { as, ...fields } = body || {};
        const author = userByName(as) || [...store.users.values()][0];
        const issue = createIssue(Object.fromEntries(Object.entries(fields).map(([k, v]) => [k, String(v)])), {}, author);
        emit('issue:created', issue);
        return send(res, 201, issue);
    }
    const issueMatch = /^\/__test\/issues\/(\d+)$/.exec(path);
    if (req.method === 'POST' && issueMatch) {
        const issue = store.issues.get(Number(issueMatch[1]));
        if (!issue) return send(res, 404, { error: 'Recurso no encontrado.' });
        Object.assign(issue, body || {});
        emit('issue:updated', issue);
        return send(res, 200, issue);
    }
    return send(res, 404, { error: 'Unknown control' });
}

const routes = [];
function route(method, pattern, handler, options = {}) {
    routes.push({ method, pattern, handler, ...options });
}

async function handle(req, res) {
    const url = new URL(req.url, 'http://localhost');
    const path = url.pathname;
    const raw = await readBody(req);
    const text = raw.toString('utf8');
    const contentType = req.headers['content-type'] || '';
    const body = contentType.startsWith('multipart/form-data') ? parseMultipart(raw, contentType) : parseJSON(text);
    if (path.startsWith('/__test/')) return handleControl(req, res, path, body);

    if (req.method === 'GET' && store.files.has(path)) {
        // Media are public: they never need the token.
        const file = store.files.get(path);
        res.writeHead(200, { 'Content-Type': file.type, 'Content-Length': file.bytes.length });
        return res.end(file.bytes);
    }

    requests.push({
        method: req.method,
        path,
        query: url.search,
        authorization: req.headers.authorization ? 'Bearer' : null,
        body: contentType.startsWith('multipart/form-data') ? `multipart ${raw.length} bytes` : text,
    });

    // Once expired, only signing in is answered: the health check too gets 401, as every request does.
    const signingIn = req.method === 'POST' && (path === '/v1/auth/login' || path === '/v1/auth/register');
    if (expired && !signingIn) return send(res, 401, { error: 'Sesión no válida o caducada.' });

    if (req.method === 'GET' && path === '/health')
        return send(res, 200, { ok: true, uptimeSec: Math.round((Date.now() - startedAt) / 1000), latencyMs: 1 });

    for (const r of routes) {
        if (r.method !== req.method) continue;
        const match = r.pattern instanceof RegExp ? r.pattern.exec(path) : (r.pattern === path ? [path] : null);
        if (!match) continue;
        let user;
        if (!r.public) {
            user = bearerUser(req);
            if (!user) return send(res, 401, { error: 'Sesión no válida o caducada.' });
            if (r.admin && user.role !== 'admin') return send(res, 403, { error: 'No tienes permisos para esta acción.' });
        }
        return r.handler({ req, res, url, match, body, user });
    }
    return send(res, 404, { error: 'Recurso no encontrado.' });
}

// The release feed the update checker reads (its base address is the demo build's feed): public,
// in the feed's own shape, links pointing back at this server.
route('GET', /^\/repos\/[^/]+\/[^/]+\/releases$/, ({ res }) => {
    const base = `http://127.0.0.1:${listeningPort}`;
    send(res, 200, store.releases.map((release) => ({
        tag_name: release.tag,
        html_url: `${base}/releases/${release.tag}`,
        draft: false,
        assets: [{ name: `Orvanta-${release.version}.dmg`, browser_download_url: `${base}/releases/${release.tag}/Orvanta-${release.version}.dmg` }],
    })));
}, { public: true });

// Authentication and account.
route('POST', '/v1/auth/register', ({ res, body }) => {
    if (!body || typeof body.username !== 'string' || typeof body.password !== 'string')
        return send(res, 400, { error: [{ path: 'username', message: 'Datos incompletos' }] });
    if (userByName(body.username)) return send(res, 409, { error: 'El usuario ya existe.' });
    return send(res, 201, { user: publicUser(addUser(body)) });
}, { public: true });

route('POST', '/v1/auth/login', ({ res, body }) => {
    const user = body && userByName(body.username);
    if (!user || user.password !== body.password) return send(res, 401, { error: 'Usuario o contraseña incorrectos.' });
    expired = false;
    return send(res, 200, { token: issueToken(user), user: publicUser(user) });
}, { public: true });

route('POST', '/v1/auth/forgot-password', ({ res, body }) => {
    const user = body && [...store.users.values()].find((u) => u.email && u.email === body.email);
    if (user) store.resetTokens.set(crypto.randomBytes(16).toString('hex'), user.id);
    return send(res, 200, { ok: true });
}, { public: true });

route('POST', '/v1/auth/reset-password', ({ res, body }) => {
    const id = body && store.resetTokens.get(body.token);
    if (id === undefined) return send(res, 400, { error: 'El enlace no es válido o ha caducado.' });
    store.users.get(id).password = body.password;
    store.resetTokens.delete(body.token);
    return send(res, 200, { ok: true });
}, { public: true });

route('GET', '/v1/auth/me', ({ res, user }) => send(res, 200, { user: publicUser(user) }));

route('PATCH', '/v1/auth/me', ({ res, body, user }) => {
    body = body || {};
    if (body.newPassword) {
        if (body.currentPassword !== user.password) return send(res, 400, { error: 'La contraseña actual no es correcta.' });
        user.password = body.newPassword;
    }
    if (body.email !== undefined) user.email = body.email || undefined;
    // A new password invalidates the old tokens: the client goes on with the one it gets here.
    if (body.newPassword) {
        for (const [token, id] of tokens) if (id === user.id) tokens.delete(token);
        return send(res, 200, { token: issueToken(user), user: publicUser(user) });
    }
    return send(res, 200, { user: publicUser(user) });
});

route('POST', '/v1/auth/me/avatar', ({ res, body, user }) => {
    const file = body && body.files && body.files.avatar;
    if (!file) return send(res, 400, { error: 'Falta la imagen.' });
    const image = storeImage('avatars', file.filename, file.bytes);
    user.avatar_url = image.url;
    user.avatar_thumb_url = image.thumb;
    return send(res, 200, { avatar_url: user.avatar_url, avatar_thumb_url: user.avatar_thumb_url });
});

route('DELETE', '/v1/auth/me/avatar', ({ res, user }) => {
    delete user.avatar_url;
    delete user.avatar_thumb_url;
    return send(res, 204);
});

route('DELETE', '/v1/auth/me', ({ res, body, user }) => {
    if (!body || body.password !== user.password) return send(res, 400, { error: 'La contraseña no es correcta.' });
    store.users.delete(user.id);
    for (const [token, id] of tokens) if (id === user.id) tokens.delete(token);
    return send(res, 204);
});

route('POST', '/v1/contact', ({ res, body }) => {
    store.contacts.push(body || {});
    return send(res, 200, { ok: true });
}, { public: true });

// Tasks.
route('GET', '/v1/issues', ({ res, url, user }) => send(res, 200, listIssues(url.searchParams, user)));
route('GET', '/v1/issues/categories', ({ res }) =>
    send(res, 200, [...new Set([...store.issues.values()].map((i) => i.category))].sort((a, b) => a.localeCompare(b, 'es'))));
route('GET', '/v1/issues/stats', ({ res }) => send(res, 200, stats()));
route('GET', '/v1/issues/stats/details', ({ res }) => send(res, 200, statsDetails()));

route('GET', /^\/v1\/issues\/(\d+)$/, ({ res, match }) => {
    const issue = store.issues.get(Number(match[1]));
    return issue ? send(res, 200, issue) : send(res, 404, { error: 'Recurso no encontrado.' });
});
route('GET', /^\/v1\/issues\/(\d+)\/logs$/, ({ res, match }) =>
    send(res, 200, store.logs.filter((l) => l.issue_id === Number(match[1])).sort((a, b) => b.id - a.id)));
route('GET', /^\/v1\/issues\/(\d+)\/comments$/, ({ res, match }) => send(res, 200, commentTree(Number(match[1]))));

route('POST', '/v1/issues', ({ res, body, user }) => {
    const fields = (body && body.fields) || {};
    if (!fields.title || !fields.category) return send(res, 400, { error: [{ path: 'title', message: 'El título es obligatorio.' }] });
    const issue = createIssue(fields, body.files || {}, user);
    emit('issue:created', issue);
    return send(res, 201, issue);
});

route('PATCH', /^\/v1\/issues\/(\d+)$/, ({ res, match, body, user }) => {
    const issue = store.issues.get(Number(match[1]));
    if (!issue) return send(res, 404, { error: 'Recurso no encontrado.' });
    updateIssue(issue, (body && body.fields) || {}, (body && body.files) || {}, user);
    emit('issue:updated', issue);
    return send(res, 200, issue);
});

route('POST', /^\/v1\/issues\/(\d+)\/comments$/, ({ res, match, body, user }) => {
    const issueID = Number(match[1]);
    if (!store.issues.has(issueID)) return send(res, 404, { error: 'Recurso no encontrado.' });
    if (!body || typeof body.text !== 'string' || !body.text.trim())
        return send(res, 400, { error: [{ path: 'text', message: 'El comentario está vacío.' }] });
    return send(res, 201, { ...addComment(issueID, user, body.text, body.parent_id), replies: [] });
});

route('GET', '/v1/users/for-assign', ({ res }) => {
    const items = [...store.users.values()].map((u) => ({ id: u.id, username: u.username }));
    return send(res, 200, { items, page: 1, pageSize: items.length, total: items.length });
});

route('GET', '/v1/notifications', ({ res, user }) => send(res, 200, notifications(user)));

// Plans.
route('GET', '/v1/maps', ({ res, url }) => {
    const maps = [...store.maps.values()];
    if (url.searchParams.has('include_archived')) {
        const withArchived = url.searchParams.get('include_archived') === 'true';
        return send(res, 200, maps.filter((m) => withArchived || !m.archived).map(libraryMap));
    }
    const roots = url.searchParams.get('exclude_layers') === 'true';
    return send(res, 200, maps.filter((m) => !m.archived && (!roots || m.parent_id === null)).map(mapRef));
});

route('POST', '/v1/maps', ({ res, body, user }) => {
    const file = body && body.files && body.files.map;
    const name = body && body.fields && body.fields.name;
    if (!file || !name) return send(res, 400, { error: 'Faltan el nombre o la imagen del plano.' });
    return send(res, 201, mapRef(addMap(name, file.bytes, file.filename, user)));
});

route('GET', /^\/v1\/maps\/(\d+)$/, ({ res, match }) => {
    const map = store.maps.get(Number(match[1]));
    return map ? send(res, 200, mapDetail(map)) : send(res, 404, { error: 'Recurso no encontrado.' });
});

route('PATCH', /^\/v1\/maps\/(\d+)\/archive$/, ({ res, match, body }) => {
    const map = store.maps.get(Number(match[1]));
    if (!map) return send(res, 404, { error: 'Recurso no encontrado.' });
    map.archived = Boolean(body && body.archived);
    return send(res, 200, libraryMap(map));
});

route('DELETE', /^\/v1\/maps\/(\d+)$/, ({ res, match }) => {
    const id = Number(match[1]);
    if (!store.maps.delete(id)) return send(res, 404, { error: 'Recurso no encontrado.' });
    for (const issue of store.issues.values()) if (issue.map_id === id) issue.map_id = null;
    store.zones = store.zones.filter((z) => z.map_id !== id);
    return send(res, 204);
});

route('GET', /^\/v1\/maps\/(\d+)\/zones$/, ({ res, match }) =>
    send(res, 200, store.zones.filter((z) => z.map_id === Number(match[1]))));

route('POST', /^\/v1\/maps\/(\d+)\/zones$/, ({ res, match, body, user }) => {
    const mapID = Number(match[1]);
    if (!store.maps.has(mapID)) return send(res, 404, { error: 'Recurso no encontrado.' });
    if (!body || typeof body.name !== 'string' || typeof body.geojson !== 'string')
        return send(res, 400, { error: 'Zona incompleta.' });
    return send(res, 201, addZone(mapID, body.name, body.geojson, body.color || '#7c5cff', user));
});

route('DELETE', /^\/v1\/maps\/(\d+)\/zones\/(\d+)$/, ({ res, match }) => {
    const before = store.zones.length;
    store.zones = store.zones.filter((z) => !(z.map_id === Number(match[1]) && z.id === Number(match[2])));
    return store.zones.length < before ? send(res, 204) : send(res, 404, { error: 'Recurso no encontrado.' });
});

// Administration.
route('GET', '/v1/users', ({ res, url }) => {
    const page = Math.max(1, Number(url.searchParams.get('page') || 1));
    const pageSize = Math.max(1, Number(url.searchParams.get('pageSize') || 20));
    const all = [...store.users.values()].sort((a, b) => a.id - b.id);
    return send(res, 200, { items: all.slice((page - 1) * pageSize, page * pageSize).map(adminUser), page, pageSize, total: all.length });
}, { admin: true });

route('POST', '/v1/users', ({ res, body }) => {
    if (!body || !body.username || !body.password) return send(res, 400, { error: [{ path: 'username', message: 'Datos incompletos' }] });
    if (userByName(body.username)) return send(res, 409, { error: 'El usuario ya existe.' });
    return send(res, 201, adminUser(addUser(body)));
}, { admin: true });

route('PATCH', /^\/v1\/users\/(\d+)$/, ({ res, match, body }) => {
    const user = store.users.get(Number(match[1]));
    if (!user) return send(res, 404, { error: 'Recurso no encontrado.' });
    body = body || {};
    if (body.role) user.role = body.role;
    if (body.email !== undefined) user.email = body.email || undefined;
    if (body.password) user.password = body.password;
    return send(res, 200, adminUser(user));
}, { admin: true });

route('DELETE', /^\/v1\/users\/(\d+)$/, ({ res, match, user }) => {
    const id = Number(match[1]);
    if (id === user.id) return send(res, 400, { error: 'No puedes borrar tu propia cuenta desde aquí.' });
    return store.users.delete(id) ? send(res, 204) : send(res, 404, { error: 'Recurso no encontrado.' });
}, { admin: true });

route('GET', '/v1/settings', ({ res }) => send(res, 200, store.settings), { admin: true });
route('PATCH', '/v1/settings', ({ res, body }) => {
    for (const [key, value] of Object.entries(body || {})) if (key in store.settings) store.settings[key] = value;
    emit('settings:updated');
    return send(res, 200, store.settings);
}, { admin: true });

const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => send(res, 500, { error: String(error) }));
});

// Every open connection, so an outage can drop them all at once.
const connections = new Set();
server.on('connection', (socket) => {
    connections.add(socket);
    socket.on('close', () => connections.delete(socket));
});
let listeningPort = 0;

// The real socket.io server on the same port; only holders of a valid token may join.
const io = new Server(server, { serveClient: false });
io.use((socket, next) => {
    const token = socket.handshake.auth && socket.handshake.auth.token;
    if (typeof token === 'string' && tokens.has(token)) return next();
    next(new Error('unauthorized'));
});

const args = process.argv.slice(2);
if (args.includes('--demo'))
    require('./demo').seed({ store, addUser, createIssue, updateIssue, addLog, addComment, addMap, addZone, storeFile, media });

const port = Number(args.find((a) => /^\d+$/.test(a)) || 0);
server.listen(port, '127.0.0.1', () => {
    listeningPort = server.address().port;
    process.stdout.write(`LISTENING ${listeningPort}\n`);
});

function shutdown() {
    io.close();
    server.close();
    process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
process.stdin.on('end', shutdown);
process.stdin.resume();
