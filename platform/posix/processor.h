// The run's processes on one processor. A run hands each command from the program to its
// interpreter, on to the keeper, DOSBox and the drive's server and back, one after another:
// only one of them runs at any moment. On one processor each hand-over wakes its taker where
// the sender has just stopped to wait; across processors it wakes another, which on a virtual
// machine costs more than the hand-over itself. The tools a command starts get back the
// processors the program had.
#pragma once

// Keeps the calling process, and whatever it starts from now on, on the processor it runs on;
// what it could use before is remembered. Does nothing where it is already kept.
void KeepRunOnOneProcessor();

// Gives the calling process back the processors it could use before KeepRunOnOneProcessor.
void LetRunAnywhere();

// In a child about to run a tool (after vfork: system calls only): the processors the program
// could use before its run was kept on one.
void ToolRunsAnywhere();
