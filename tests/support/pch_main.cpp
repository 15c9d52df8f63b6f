// SPDX-License-Identifier: GPL-3.0-or-later
// The target that makes the tests' shared precompiled header; never built
// for itself.
int main() { return 0; }
