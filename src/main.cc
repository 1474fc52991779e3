// Entry point: dispatches on the first argument to a run mode.
int main() { return 0; }
