// The page's side of the shell's commands, injected into every page of the
// main window before the page's own scripts run:
//   window.zentavo.invoke(command, args) -> Promise of the reply; rejected
//     with the one message string on failure. Raw-bytes replies arrive as
//     an ArrayBuffer.
//   new window.zentavo.Channel() -> a progress channel; pass it as an
//     argument value (for example onEvent) and set its onmessage.
(() => {
  "use strict";
  if (window.zentavo && window.zentavo.__shell) return;

  const endpoint = "zentavo-ipc://localhost/";
  // Taken before the page's own scripts run, whatever they change later.
  const parseJson = JSON.parse;
  // The channels the shell may still send on: each is held from the call
  // that passes it until the shell has let go of it as often as it was
  // passed, so a finished call's channel (and whatever its handler keeps) is
  // left to the page's own references.
  const channels = new Map();  // id -> {channel, uses}
  // Channel ids start from a random prefix so a message meant for an earlier
  // page can never reach a channel of this one.
  const prefix = Math.floor(Math.random() * 0x1fffff) * 0x100000000;
  let next = 1;

  // While invoke writes a call's arguments: the channels among them.
  let passing = null;

  class Channel {
    constructor() {
      this.id = prefix + next++;
      this.onmessage = null;
    }
    toJSON() {
      if (passing) passing.push(this);
      return { __zentavoChannel: this.id };
    }
  }

  const hold = (channel) => {
    const held = channels.get(channel.id);
    if (held) held.uses++;
    else channels.set(channel.id, { channel, uses: 1 });
  };

  // The shell delivers a batch of a channel's messages as the text of a JSON
  // array. A handler that throws does not keep the later messages from
  // their handler: its error is raised again on its own.
  const deliverAll = (id, batch) => {
    const held = channels.get(id);
    if (!held) return;
    const messages = parseJson(batch);
    for (let i = 0; i < messages.length; i++) {
      const onmessage = held.channel.onmessage;
      if (typeof onmessage !== "function") continue;
      try {
        onmessage.call(held.channel, messages[i]);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  // The shell calls this once it can send nothing more on a channel it was
  // given, after that channel's last message.
  const release = (id) => {
    const held = channels.get(id);
    if (held && --held.uses <= 0) channels.delete(id);
  };

  // The call's body; the channels among its arguments go into `used`.
  const encode = (args, used) => {
    passing = used;
    try {
      return JSON.stringify(args);
    } finally {
      passing = null;
    }
  };

  // render_document's html goes whatever its characters: as a JSON string
  // its quotes, backslashes and control characters would take up to six
  // bytes each, so it travels as its own UTF-8 text after the JSON of the
  // other arguments and a NUL (which JSON text never holds), in the place
  // the marker holds.
  const maxDocumentBytes = 12582912;
  const tooLarge = "That document is too large to print here.";
  const attachesText = (command, args) =>
    command === "render_document" && args !== null && typeof args === "object" &&
    typeof args.html === "string";
  const callBody = (command, args, used) => {
    if (!attachesText(command, args)) return encode(args, used);
    const rest = Object.assign({}, args, { html: { __zentavoText: true } });
    return encode(rest, used) + "\u0000" + args.html;
  };

  const invoke = async (command, args) => {
    args = args === undefined ? {} : args;
    // Measured as the shell will: the document's UTF-8 form.
    if (attachesText(command, args) && new Blob([args.html]).size > maxDocumentBytes)
      throw tooLarge;
    let response;
    const used = [];
    let held = false;
    try {
      const body = callBody(command, args, used);
      used.forEach(hold);
      held = true;
      response = await fetch(endpoint + encodeURIComponent(String(command)), {
        method: "POST",
        // text/plain keeps this a simple request: no CORS preflight.
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
        body,
      });
    } catch (error) {
      // The call did not reach the shell, which will not let go of them.
      if (held) used.forEach((channel) => release(channel.id));
      throw "Zentavo could not reach its own window: " + String(error && error.message || error);
    }
    const type = response.headers.get("Content-Type") || "";
    if (response.status !== 200) {
      const text = await response.text();
      try {
        throw JSON.parse(text);
      } catch (parsed) {
        throw typeof parsed === "string" ? parsed : text;
      }
    }
    if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  };

  Object.defineProperty(window, "__zentavoDeliverAll", { value: deliverAll });
  Object.defineProperty(window, "__zentavoRelease", { value: release });
  Object.defineProperty(window, "zentavo", {
    value: Object.freeze({ invoke, Channel, __shell: true }),
  });

  // The page may not open native dialogs.
  window.alert = () => undefined;
  window.confirm = () => false;
  window.prompt = () => null;
})();
