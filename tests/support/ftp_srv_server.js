// An ftp-srv server (the npm package) for the tests: one user with full
// rights on one folder, listening on 127.0.0.1 until it is killed. It is the
// server that answers a protected transfer command only once the data
// connection's TLS handshake is done.
//
//   node ftp_srv_server.js --port P --user U --password W --root DIR
//                          [--certfile FILE --keyfile FILE [--implicit]] [--tls-required]
//
// With a certificate it offers explicit TLS (AUTH TLS), or with --implicit
// speaks TLS from the first byte; --tls-required refuses a log-in in clear.
// The package is found through NODE_PATH. Exits 1 when it cannot listen.
'use strict';

const fs = require('fs');
const bunyan = require('bunyan');
const FtpSrv = require('ftp-srv');

function parseArguments(argv) {
  const options = {implicit: false, tlsRequired: false};
  const valued = {'--port': 'port', '--user': 'user', '--password': 'password', '--root': 'root',
                  '--certfile': 'certfile', '--keyfile': 'keyfile'};
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--implicit') {
      options.implicit = true;
    } else if (argv[i] === '--tls-required') {
      options.tlsRequired = true;
    } else if (valued[argv[i]] && i + 1 < argv.length) {
      options[valued[argv[i]]] = argv[++i];
    } else {
      throw new Error('unknown argument ' + argv[i]);
    }
  }
  for (const name of ['port', 'user', 'password', 'root']) {
    if (options[name] === undefined) throw new Error('--' + name + ' is missing');
  }
  return options;
}

// ftp-srv 4.6.3 puts the control connection under TLS only some turns of
// its event loop after the 234 reply to AUTH TLS has gone out; a client that
// starts its handshake at once has its first TLS record read as a command in
// between, and the handshake fails. Until the connection is under TLS, what
// arrives stays in the socket.
function holdInputDuringAuth() {
  const auth = require('ftp-srv/src/commands/registration/auth');
  const answer = auth.handler;
  auth.handler = function (...args) {
    const socket = this.commandSocket;
    const tcp = socket._handle;
    if (tcp && tcp.reading) {
      tcp.reading = false;
      tcp.readStop();
    }
    return Promise.resolve(answer.apply(this, args)).finally(() => {
      if (tcp && !tcp.reading && !socket.destroyed) {
        tcp.reading = true;
        tcp.readStart();
      }
    });
  };
}

function main() {
  holdInputDuringAuth();
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    process.exit(2);
  }
  const tls = options.certfile
    ? {key: fs.readFileSync(options.keyfile), cert: fs.readFileSync(options.certfile)}
    : false;
  const server = new FtpSrv({
    url: (options.implicit ? 'ftps' : 'ftp') + '://127.0.0.1:' + options.port,
    pasv_url: '127.0.0.1',
    tls,
    anonymous: false,
    greeting: 'Selvaron test server',
    // Its own log goes to standard output at every level; the tests read
    // only what goes wrong.
    log: bunyan.createLogger({name: 'ftp-srv', level: 'fatal'}),
  });
  server.on('login', ({connection, username, password}, resolve, reject) => {
    if (options.tlsRequired && !connection.secure) return reject(new Error('TLS required'));
    if (username !== options.user || password !== options.password) return reject(new Error('Login incorrect'));
    return resolve({root: options.root});
  });
  server.listen().catch((error) => {
    console.error('cannot listen on port ' + options.port + ': ' + error.message);
    process.exit(1);
  });
}

main();
