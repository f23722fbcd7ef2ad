// The shell fixture: reports what the shell does to a page. Every line goes to the "report" handler,
// which the fixture program appends to its --report file.
const report = (record) => window.webkit.messageHandlers.report.postMessage(record);
const channel = (message) => window.webkit.messageHandlers.zorv.postMessage(message);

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
report({ kind: "ready" });
