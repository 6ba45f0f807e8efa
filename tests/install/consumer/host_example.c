/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Loads the installed plug-in through the host stand-in, as a host program
 * would, and names the providers it registered for .n57 input and output.
 * The plug-in's path comes from the build (NB57_PLUGIN_FILE) or argv[1].
 */
#include <stdio.h>

#include <nb57/host.h>

static int print_name(const char* what, HostWord provider) {
  HostWord name = 0;
  if (provider == 0 || !zeph_query_attribute(provider, "Name", &name, NULL) || name == 0) {
    fprintf(stderr, "no %s provider: %s\n", what, zeph_last_error());
    return 0;
  }
  printf("%s: %s\n", what, (const char*)name);
  return 1;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : NB57_PLUGIN_FILE;
  HostWord library = zeph_load_library(path);
  if (library == 0) {
    fprintf(stderr, "%s: %s\n", path, zeph_last_error());
    return 1;
  }
  int ok = print_name("decoder", zeph_find_provider_for_file("Input file types", "talk.n57"));
  ok &= print_name("encoder", zeph_find_provider_for_file("Output file types", "talk.n57"));
  zeph_unload_library(library);
  return ok ? 0 : 1;
}
