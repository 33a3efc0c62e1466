/* A stand-in client library for the facade's loading tests: a few exports
   only (no mysql_ping, so its stub shows), the version text taken from
   VL_FAKE_CLIENT_VERSION, and the integer options it was given kept for the
   test to read back. */
#include <stdlib.h>

#define OPTION_SLOTS 32

static unsigned options[OPTION_SLOTS];
static char handle;

const char* mysql_get_client_info(void) {
  const char* v = getenv("VL_FAKE_CLIENT_VERSION");
  return v ? v : "5.0.51";
}

void* mysql_init(void* mysql) { return mysql ? mysql : &handle; }

void mysql_close(void* mysql) { (void)mysql; }

int mysql_options(void* mysql, int option, const void* arg) {
  (void)mysql;
  if (option >= 0 && option < OPTION_SLOTS && arg) options[option] = *(const unsigned*)arg;
  return 0;
}

unsigned fake_option_value(int option) { return option >= 0 && option < OPTION_SLOTS ? options[option] : 0; }
