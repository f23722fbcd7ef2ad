// The shell fixture: reports what the shell does to a page. Every line goes to the "report" handler,
// which the fixture program appends to its --report file.
const report = (record) => window.webkit.messageHandlers.report.postMessage(record);
// The shell answers every call with the text of the reply's error, the answer's JSON (the shell's
// webview.cpp says why), so the answer is what the call is rejected with.
const post = (message) => window.webkit.messageHandlers.zorv.postMessage(message).then(
    () => { throw new Error("the shell answered with a script value"); },
    (e) => JSON.parse(e instanceof Error ? e.message : String(e)));

// The sealed channel, as the page opens it (frontend/src/bridge/webview.ts): ECDH on P-256, HKDF-SHA-256
// over both public keys, AES-256-GCM with "page" or "program" as associated data.
const text = new TextEncoder();
const b64 = (bytes) => btoa(String.fromCharCode(...bytes));
const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
async function openChannel() {
    const subtle = crypto.subtle;
    const curve = { name: "ECDH", namedCurve: "P-256" };
    const pair = await subtle.generateKey(curve, false, ["deriveBits"]);
    const ours = new Uint8Array(await subtle.exportKey("raw", pair.publicKey));
    const reply = await post({ shell: "channel", key: b64(ours) });
    if (!reply.ok) throw new Error("the shell refused the channel: " + JSON.stringify(reply));
    const theirs = unb64(reply.value.key);
    const peer = await subtle.importKey("raw", theirs, curve, false, []);
    const bits = await subtle.deriveBits({ name: "ECDH", public: peer }, pair.privateKey, 256);
    const material = await subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
    const key = await subtle.deriveKey(
        { name: "HKDF", hash: "SHA-256", salt: new Uint8Array([...ours, ...theirs]), info: text.encode("zorv page channel v1") },
        material, { name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    return { subtle, key };
}
let sealedChannel = null;
// A command through the channel; the shell's own requests ({shell}) go as they are.
async function channel(message) {
    if ("shell" in message) return post(message);
    const { subtle, key } = await sealedChannel;
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const sealed = new Uint8Array(await subtle.encrypt({ name: "AES-GCM", iv, additionalData: text.encode("page") }, key,
        text.encode(JSON.stringify(message))));
    const reply = await post({ sealed: b64([...iv, ...sealed]) });
    if (typeof reply.sealed !== "string") return reply;
    const bytes = unb64(reply.sealed);
    const plain = await subtle.decrypt({ name: "AES-GCM", iv: bytes.subarray(0, 12), additionalData: text.encode("program") },
        key, bytes.subarray(12));
    return JSON.parse(new TextDecoder().decode(plain));
}

window.__zorv = {
    emit(name, payload) {
        report({ kind: "event", name, payload });
    },
    drag(record) {
        report({ kind: "drag", record });
    },
};

document.addEventListener("zorv-menu-action", (e) => report({ kind: "dom", name: "zorv-menu-action", detail: e.detail }));

// A typed line is "<command> <json arguments>"; the answer comes back as {ok, value} or {ok, error}.
const input = document.getElementById("cmd");
input.addEventListener("keydown", async (e) => {
    if (e.key !== "Enter") return;
    const line = input.value.trim();
    input.value = "";
    report({ kind: "typed", line });
    const space = line.indexOf(" ");
    const cmd = space < 0 ? line : line.slice(0, space);
    let args = {};
    try {
        args = space < 0 ? {} : JSON.parse(line.slice(space + 1));
    } catch (err) {
        report({ kind: "typed-error", line });
        return;
    }
    const answer = await channel({ cmd, args });
    report({ kind: "answer", cmd, answer });
});

const styled = document.getElementById("styled");
report({ kind: "style", width: getComputedStyle(styled).width });
report({ kind: "inline-script", ran: window.__inlineRan === true });

const route = await (await fetch("/no/such/route")).text();
const index = await (await fetch("/index.html")).text();
report({ kind: "fallback", same: route === index, length: route.length });
report({ kind: "version", answer: await channel({ shell: "app_version" }) });
input.focus();
// The page's own viewport, under the window's menu bar: the size the page's layout tests take.
const viewport = () => report({ kind: "viewport", width: window.innerWidth, height: window.innerHeight });
window.addEventListener("resize", viewport);
viewport();
// Last: what the shell holds for a page that replaces one (after a lock) comes once this is open.
sealedChannel = openChannel();
await sealedChannel;
report({ kind: "ready" });
