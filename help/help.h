// The two pages of instructions.
#pragma once

// Shows the set-up page and the working page, each until a key is pressed.
void ShowInstructions();
