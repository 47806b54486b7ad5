#pragma once
// The application's look, for tests that show what a person sees: the Fusion
// style with the dark palette over the node body colour. Set it before the
// first control or node is made: icons are tinted when they are loaded.
namespace VelloraTest {

void UseDarkTheme();

} // namespace VelloraTest
