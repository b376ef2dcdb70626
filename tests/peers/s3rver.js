'use strict';
// The S3 test server: s3rver on 127.0.0.1 and a port the system picks, its data in the given folder,
// the given buckets created at start, signature checks on. Prints "S3rver listening on 127.0.0.1:PORT"
// once it accepts connections, and runs until it is killed.
//   node s3rver.js FOLDER [BUCKET...]
//
// s3rver ignores the conditions of object requests, which S3 honours: a PUT with "If-None-Match: *"
// over an existing key, and a GET, HEAD or DELETE whose "If-Match" is not the object's entity tag, are
// refused here with 412 PreconditionFailed (404 NoSuchKey when the object is missing), as S3 answers.
//
// One correction: s3rver writes its bucket listings in the namespace
// "http://doc.s3.amazonaws.com/2006-03-01/", which is not the one S3 uses
// ("http://s3.amazonaws.com/doc/2006-03-01/"); a strict reader refuses those answers, so the outermost
// layer below puts the real name in their place. Nothing else of any answer is changed.
const S3rver = require('s3rver');

const [folder, ...buckets] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node s3rver.js FOLDER [BUCKET...]');
  process.exit(2);
}

const server = new S3rver({
  directory: folder,
  address: '127.0.0.1',
  port: 0,
  silent: true,
  allowMismatchedSignatures: false,
  vhostBuckets: false,
  configureBuckets: buckets.map(name => ({ name, configs: [] })),
});

const wrongNamespace = 'xmlns="http://doc.s3.amazonaws.com/2006-03-01/"';
const s3Namespace = 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"';
server.middleware.unshift(async (ctx, next) => {
  await next();
  if (typeof ctx.body === 'string' && ctx.body.includes(wrongNamespace)) {
    ctx.body = ctx.body.split(wrongNamespace).join(s3Namespace);
  }
});

// s3rver also ignores "encoding-type=url" on a listing. S3 then writes the keys and prefixes of the page
// in form encoding (a space as "+", a plus sign as "%2B") and says so with <EncodingType>url</EncodingType>;
// this layer does the same to s3rver's answer.
const xmlText = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
function formEncoded(escaped) {
  const raw = escaped.replace(/&(amp|lt|gt|quot|apos);/g, (_, name) => xmlText[name]);
  return encodeURIComponent(raw).replace(/%20/g, '+');
}
server.middleware.unshift(async (ctx, next) => {
  await next();
  if (ctx.method !== 'GET' || ctx.query['encoding-type'] !== 'url') return;
  if (typeof ctx.body !== 'string' || !ctx.body.includes('<ListBucketResult')) return;
  ctx.body = ctx.body
    .replace(/<(Key|Prefix|Delimiter|StartAfter)>([^<]*)<\/\1>/g, (_, name, value) => `<${name}>${formEncoded(value)}</${name}>`)
    .replace('</ListBucketResult>', '<EncodingType>url</EncodingType></ListBucketResult>');
});

function s3Error(ctx, status, code, message) {
  ctx.status = status;
  ctx.type = 'application/xml';
  ctx.body =
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
}

server.middleware.unshift(async (ctx, next) => {
  const object = /^\/([^/]+)\/(.+)$/.exec(ctx.path);
  const ifMatch = ctx.get('if-match');
  const ifNoneMatch = ctx.get('if-none-match');
  const createOnly = ctx.method === 'PUT' && ifNoneMatch === '*';
  const exact = ['GET', 'HEAD', 'DELETE'].includes(ctx.method) && ifMatch !== '';
  if (object && (createOnly || exact)) {
    let etag = null;
    try {
      etag = (await server.store.getMetadata(object[1], decodeURIComponent(object[2]))).etag;
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
    if (createOnly && etag !== null) {
      return s3Error(ctx, 412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
    }
    if (exact && etag === null) return s3Error(ctx, 404, 'NoSuchKey', 'The specified key does not exist.');
    if (exact && etag !== ifMatch) {
      return s3Error(ctx, 412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
    }
  }
  await next();
});

server.run().then(
  ({ address, port }) => console.log('S3rver listening on %s:%d', address, port),
  error => {
    console.error(error);
    process.exit(1);
  },
);
