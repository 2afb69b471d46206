#!/usr/bin/env node
// Stateful stand-in for the Orvanta server, for end-to-end tests only: the REST operations the
// application shell uses plus the real socket.io server, on one loopback port.
//
//   node fake-server.js [port]     (port 0 or none: a free port)
//
// Prints "LISTENING <port>" on stdout once it accepts connections; ends on SIGTERM or when its
// stdin closes (so a crashed test never leaves it behind).
//
// Test controls, under /__test/ (never used by the app):
//   GET  /__test/state            -> {"requests": [...], "sockets": [{"token": ...}], "users": [...]}
//   POST /__test/users            {"username", "password", "email"?, "role"?} adds an account
//   POST /__test/emit             {"event", "data"?} sends a real-time event to every socket
//   POST /__test/expire           every token issued so far stops being valid; from then on every
//                                 REST request of the app is answered 401 until the next sign-in
'use strict';

const http = require('http');
const crypto = require('crypto');
const { Server } = require('socket.io');

const users = new Map(); // username -> {id, username, email, role, password}
const tokens = new Map(); // token -> username
let nextUserID = 1;
let expired = false;
const requests = [];

function addUser({ username, password, email, role }) {
    const user = { id: nextUserID++, username, password, role: role || 'user' };
    if (email) user.email = email;
    users.set(username, user);
    return user;
}

function publicUser(user) {
    const out = { id: user.id, username: user.username, role: user.role };
    if (user.email) out.email = user.email;
    return out;
}

function send(res, status, body) {
    const text = body === undefined ? '' : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(text);
}

function readBody(req) {
    return new Promise((resolve) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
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
    const name = tokens.get(header.slice(7));
    return name === undefined ? undefined : users.get(name);
}

async function handleControl(req, res, path, body) {
    if (req.method === 'GET' && path === '/__test/state') {
        const sockets = [];
        for (const [, socket] of io.of('/').sockets) sockets.push({ token: socket.handshake.auth.token ?? null });
        return send(res, 200, { requests, sockets, users: [...users.values()].map(publicUser) });
    }
    if (req.method === 'POST' && path === '/__test/users') {
        return send(res, 201, publicUser(addUser(body || {})));
    }
    if (req.method === 'POST' && path === '/__test/emit') {
        if (body && body.data !== undefined) io.emit(body.event, body.data);
        else io.emit(body.event);
        return send(res, 200, { sockets: io.of('/').sockets.size });
    }
    if (req.method === 'POST' && path === '/__test/expire') {
        tokens.clear();
        expired = true;
        return send(res, 200, {});
    }
    return send(res, 404, { error: 'Unknown control' });
}

async function handle(req, res) {
    const url = new URL(req.url, 'http://localhost');
    const path = url.pathname;
    const text = await readBody(req);
    const body = parseJSON(text);
    if (path.startsWith('/__test/')) return handleControl(req, res, path, body);

    requests.push({
        method: req.method,
        path,
        authorization: req.headers.authorization ? 'Bearer' : null,
        body: text,
    });

    const isSignIn = req.method === 'POST' && (path === '/v1/auth/login' || path === '/v1/auth/register');
    if (expired && !isSignIn) return send(res, 401, { error: 'Sesión no válida o caducada.' });

    if (req.method === 'GET' && path === '/health') return send(res, 200, { ok: true });

    if (req.method === 'POST' && path === '/v1/auth/register') {
        if (!body || typeof body.username !== 'string' || typeof body.password !== 'string')
            return send(res, 400, { error: [{ path: 'username', message: 'Datos incompletos' }] });
        if (users.has(body.username)) return send(res, 409, { error: 'El usuario ya existe.' });
        return send(res, 201, { user: publicUser(addUser(body)) });
    }

    if (req.method === 'POST' && path === '/v1/auth/login') {
        const user = body && users.get(body.username);
        if (!user || user.password !== body.password) return send(res, 401, { error: 'Usuario o contraseña incorrectos.' });
        const token = crypto.randomBytes(18).toString('hex');
        tokens.set(token, user.username);
        expired = false;
        return send(res, 200, { token, user: publicUser(user) });
    }

    if (req.method === 'GET' && path === '/v1/auth/me') {
        const user = bearerUser(req);
        if (!user) return send(res, 401, { error: 'Sesión no válida o caducada.' });
        return send(res, 200, { user: publicUser(user) });
    }

    return send(res, 404, { error: 'Recurso no encontrado.' });
}

const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => send(res, 500, { error: String(error) }));
});

// The real socket.io server on the same port; only holders of a valid token may join.
const io = new Server(server, { serveClient: false });
io.use((socket, next) => {
    const token = socket.handshake.auth && socket.handshake.auth.token;
    if (typeof token === 'string' && tokens.has(token)) return next();
    next(new Error('unauthorized'));
});

const port = Number(process.argv[2] || 0);
server.listen(port, '127.0.0.1', () => {
    process.stdout.write(`LISTENING ${server.address().port}\n`);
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
