// What the connection forms know about providers: the S3 providers with the endpoints they build, and
// the WebDAV providers with the WebDAV address they build from a server address and a username.
// Everything here is pure.

export const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

// ---- S3 ----------------------------------------------------------------------------------------

export type S3Provider = "aws" | "r2" | "b2" | "minio" | "other";

export const S3_PROVIDERS: readonly { id: S3Provider; label: string }[] = [
  { id: "aws", label: "Amazon S3" },
  { id: "r2", label: "Cloudflare R2" },
  { id: "b2", label: "Backblaze B2" },
  { id: "minio", label: "MinIO" },
  { id: "other", label: "Other S3-compatible provider" },
];

const R2_DOMAIN = "r2.cloudflarestorage.com";
const B2_DOMAIN = "backblazeb2.com";
const R2_HOST = /(^|\.)r2\.cloudflarestorage\.com$/;
const B2_HOST = /^s3\.[a-z0-9-]+\.backblazeb2\.com$/;

function hostOf(endpoint: string): string | null {
  try {
    return new URL(endpoint.trim()).hostname.toLowerCase();
  } catch {
    return null;
  }
}

// The provider an endpoint belongs to: none is Amazon.
export function providerOf(endpoint: string): S3Provider {
  if (endpoint.trim() === "") return "aws";
  const host = hostOf(endpoint) ?? "";
  if (R2_HOST.test(host)) return "r2";
  if (B2_HOST.test(host)) return "b2";
  return "other";
}

// The Cloudflare account ID of an R2 endpoint: the first label of its host.
export function r2AccountOf(endpoint: string): string {
  const host = hostOf(endpoint);
  if (host === null || !R2_HOST.test(host)) return "";
  const first = host.split(".")[0];
  return `${first}.${R2_DOMAIN}` === host ? first : "";
}

const R2_ACCOUNT_ERROR = "Enter the 32-character account ID from your Cloudflare R2 dashboard.";
const B2_REGION_ERROR = "Enter the region from your Backblaze bucket endpoint, for example us-west-004.";
const ENDPOINT_MISSING = "Enter your provider’s S3 API endpoint without the bucket name.";

type Built = { ok: true; value: string } | { ok: false; error: string };

// The endpoint the form sends: built from the account ID (R2) or the region (B2), typed otherwise.
export function s3Endpoint(provider: S3Provider, fields: { endpoint: string; accountId: string; region: string }): Built {
  switch (provider) {
    case "r2": {
      const id = fields.accountId.trim();
      if (!/^[0-9a-fA-F]{32}$/.test(id)) return { ok: false, error: R2_ACCOUNT_ERROR };
      return { ok: true, value: `https://${id.toLowerCase()}.${R2_DOMAIN}` };
    }
    case "b2": {
      const region = fields.region.trim();
      if (!/^[a-z0-9]+(-[a-z0-9]+)+$/.test(region)) return { ok: false, error: B2_REGION_ERROR };
      return { ok: true, value: `https://s3.${region}.${B2_DOMAIN}` };
    }
    case "minio":
    case "other":
      if (fields.endpoint.trim() === "") return { ok: false, error: ENDPOINT_MISSING };
      return { ok: true, value: fields.endpoint.trim() };
    case "aws":
      return { ok: true, value: fields.endpoint.trim() };
  }
}

// ---- WebDAV ------------------------------------------------------------------------------------

export type WebdavProvider = "webdav" | "nextcloud" | "owncloud";

export const WEBDAV_PROVIDERS: readonly { id: WebdavProvider; label: string }[] = [
  { id: "webdav", label: "WebDAV / NAS" },
  { id: "nextcloud", label: "Nextcloud" },
  { id: "owncloud", label: "ownCloud Classic" },
];

const WEBDAV_FIELDS_ERROR = "Enter a valid WebDAV address and username. Usernames cannot contain a colon.";
const WEBDAV_PARSE_ERROR = "Enter a valid HTTP(S) WebDAV or server address.";
const WEBDAV_FORM_ERROR = "Enter an HTTP(S) address without embedded credentials, a query or a fragment.";
const WEBDAV_REMOTE_ERROR = "Enter your server’s installation address or its full WebDAV folder address.";
const NEXTCLOUD_USER_ERROR = "Enter your Nextcloud username to build its WebDAV address.";

// The WebDAV schemes that stand for http and https.
function webdavScheme(address: string): string {
  return address.replace(/^(davs|webdavs|dav|webdav):\/\//i, (_m, scheme: string) =>
    scheme.toLowerCase().endsWith("s") ? "https://" : "http://",
  );
}

const FULL_DAV_PATH = /\/remote\.php\/(webdav|dav\/files\/[^/]+)(\/|$)/;

// The WebDAV address of a server address and a username for the provider.
export function webdavAddress(provider: WebdavProvider, address: string, username: string): Built {
  const trimmed = address.trim();
  if (CONTROL.test(trimmed) || CONTROL.test(username) || username.includes(":")) return { ok: false, error: WEBDAV_FIELDS_ERROR };
  const text = webdavScheme(trimmed);
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { ok: false, error: WEBDAV_PARSE_ERROR };
  }
  const afterScheme = text.slice(text.indexOf(":") + 1);
  if (
    (url.protocol !== "http:" && url.protocol !== "https:") ||
    url.hostname === "" ||
    url.username !== "" ||
    url.password !== "" ||
    afterScheme.includes("?") ||
    afterScheme.includes("#")
  ) {
    return { ok: false, error: WEBDAV_FORM_ERROR };
  }
  if (provider === "webdav" || FULL_DAV_PATH.test(url.pathname)) return { ok: true, value: text };
  if (url.pathname.includes("/remote.php")) return { ok: false, error: WEBDAV_REMOTE_ERROR };
  const user = username.trim();
  if (provider === "nextcloud" && (user === "" || /[/\\]/.test(user) || user === "." || user === "..")) {
    return { ok: false, error: NEXTCLOUD_USER_ERROR };
  }
  const base = `${url.protocol}//${url.host}${url.pathname.replace(/\/+$/, "")}`;
  const tail = provider === "nextcloud" ? `dav/files/${encodeURIComponent(user)}` : "webdav";
  return { ok: true, value: `${base}/remote.php/${tail}/` };
}

// Addresses that send passwords unencrypted.
export function plainWebdav(address: string): boolean {
  return /^(http|dav|webdav):\/\//i.test(address.trim());
}
