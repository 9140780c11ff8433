// The loopback testbed for the end-to-end flows: scripts/mailserver starts
// Dovecot and the SMTP server; the server's side of a flow is read back with
// Python's imaplib and smtplib over TLS, trusting the testbed's own CA.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const MAILSERVER = path.join(ROOT, "scripts/mailserver");
const PYTHON = "/usr/bin/python3";

/** The testbed's settings, as scripts/mailserver wrote them to DIR/env. */
export function readEnv(dir) {
  const env = {};
  for (const line of readFileSync(path.join(dir, "env"), "utf8").split("\n")) {
    const m = line.match(/^([A-Z0-9_]+)=(.*)$/);
    if (m) env[m[1]] = m[2].replace(/^'(.*)'$/, "$1");
  }
  return env;
}

const SERVER_SIDE = String.raw`
import imaplib, json, smtplib, ssl, sys
from email.message import EmailMessage
env, request = json.loads(sys.argv[1]), json.loads(sys.argv[2])
context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
if request["op"] == "deliver":
    message = EmailMessage()
    message["From"] = request["sender"]
    message["To"] = env["TESTBED_USER1"]
    message["Subject"] = request["subject"]
    message.set_content("Delivered by the testbed while the program runs.")
    with smtplib.SMTP_SSL(env["TESTBED_HOST"], int(env["TESTBED_SMTPS_PORT"]), context=context) as smtp:
        smtp.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
        smtp.send_message(message)
    print("[]")
else:
    imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
    imap.login(env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
    imap.select('"%s"' % request["folder"], readonly=True)
    _, data = imap.uid("SEARCH", "CHARSET", "UTF-8", "SUBJECT", ("\"%s\"" % request["subject"]).encode())
    found = []
    for uid in data[0].split():
        _, fetched = imap.uid("FETCH", uid, "(FLAGS)")
        flags = fetched[0].decode()
        found.append(flags[flags.index("FLAGS (") + 7:flags.index(")", flags.index("FLAGS ("))].split())
    imap.logout()
    print(json.dumps(found))
`;

/** A testbed with a filled INBOX and Archive; stop() removes it. */
export function startTestbed() {
  const dir = mkdtempSync(path.join(tmpdir(), "tw-e2e-testbed-"));
  const run = (...args) => execFileSync(MAILSERVER, args, { stdio: ["ignore", "ignore", "inherit"] });
  run("start", dir);
  run("fill", dir, "user1", "INBOX", "120", "--seed", "21");
  run("fill", dir, "user1", "Archive", "30", "--seed", "22");
  run("showcase", dir, "user1");
  const env = readEnv(dir);
  // Runs a Python script with the testbed's settings and the request as its
  // two JSON arguments (sys.argv[1], sys.argv[2]); what it prints is JSON.
  const python = (script, request) =>
    JSON.parse(execFileSync(PYTHON, ["-c", script, JSON.stringify(env), JSON.stringify(request)], { encoding: "utf8" }));
  const serverSide = (request) => python(SERVER_SIDE, request);
  return {
    env,
    dir,
    python,
    /** The flag lists of the folder's messages whose subject holds the text. */
    flagsOf: (folder, subject) => serverSide({ op: "flags", folder, subject }),
    /** Sends a message to the signed-in account through the testbed's SMTP server. */
    deliver: (subject) => serverSide({ op: "deliver", subject, sender: env.TESTBED_USER2 }),
    stop: () => {
      try {
        run("stop", dir);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}
