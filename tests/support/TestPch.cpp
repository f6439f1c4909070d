// Compiles the test binaries' shared precompiled header; it has nothing to run.
int main() {
  return 0;
}
