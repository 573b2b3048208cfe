/* A stand-in tool that does nothing, so a benchmark measures the run around it. */
int main(void) { return 0; }
