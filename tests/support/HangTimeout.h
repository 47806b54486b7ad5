#pragma once
// How long a test waits for something that must come (a signal, an event, a
// gate entered, a program's end) before calling it a hang. It is no speed
// bound: working code on a slow, loaded machine is far quicker. It only turns
// a hang into a failure that names the wait, before ctest's own limit (ten
// minutes) ends the process without saying where it stood. Every such wait in
// the tests uses it, so that no verdict depends on how fast the machine is.

namespace VelloraTest {

constexpr int HangTimeoutMs = 5 * 60 * 1000;

} // namespace VelloraTest
