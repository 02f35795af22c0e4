// Evaluates polkit rules files as polkitd would, for the tests: each rule
// added in file order, the first answer that is not NOT_HANDLED wins.
//   node polkit_rules_harness.js RULES_FILE... < CASES
// Each line of CASES is one question, tab-separated: the action's id, the
// subject's user name, its groups (comma-separated), then the details as
// key=HEX, comma-separated, HEX being the value's UTF-8 bytes. Each answer
// is written on a line of its own: yes, no, auth_admin, ..., not_handled,
// or "error: " and what the rule threw.
"use strict";
const fs = require("fs");
const vm = require("vm");

const rules = [];
const polkit = {
  Result: {
    NO: "no",
    YES: "yes",
    AUTH_SELF: "auth_self",
    AUTH_SELF_KEEP: "auth_self_keep",
    AUTH_ADMIN: "auth_admin",
    AUTH_ADMIN_KEEP: "auth_admin_keep",
    NOT_HANDLED: null,
  },
  addRule: (rule) => rules.push(rule),
  addAdminRule: () => {},
  log: () => {},
  spawn: () => {
    throw new Error("polkit.spawn called");
  },
};
for (const file of process.argv.slice(2)) {
  vm.runInNewContext(fs.readFileSync(file, "utf8"), { polkit }, { filename: file });
}

const answers = [];
for (const line of fs.readFileSync(0, "utf8").split("\n")) {
  if (line === "") continue;
  const [id, user, groups, details] = line.split("\t");
  const values = new Map();
  for (const pair of (details || "").split(",")) {
    if (pair === "") continue;
    const [key, hex] = pair.split("=");
    values.set(key, Buffer.from(hex, "hex").toString("utf8"));
  }
  const action = { id, lookup: (key) => values.get(key) };
  const subject = {
    user,
    pid: 4242,
    local: true,
    active: true,
    session: "",
    isInGroup: (group) => groups.split(",").includes(group),
    isInNetGroup: () => false,
  };
  let answer = null;
  try {
    for (const rule of rules) {
      answer = rule(action, subject);
      if (answer !== null && answer !== undefined) break;
    }
  } catch (e) {
    answer = "error: " + e.message;
  }
  answers.push(answer === null || answer === undefined ? "not_handled" : answer);
}
process.stdout.write(answers.map((a) => a + "\n").join(""));
