// The two credit lines shown on the exit banner and on the first page of instructions.
#pragma once

extern const char CreditLine1[];
extern const char CreditLine2[];
