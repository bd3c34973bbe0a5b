/* The baseline of the start-up and request benchmarks: the least a native-messaging host can do,
 * read each frame and write it back, with nothing but the C library. */
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

static int read_full(void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(0, (char*)buf + done, n - done);
    if (r <= 0) return -1;
    done += (size_t)r;
  }
  return 0;
}

int main(void) {
  static char payload[524288];
  uint32_t length;
  while (read_full(&length, 4) == 0) {
    if (length > sizeof payload || read_full(payload, length) != 0) return 1;
    if (write(1, &length, 4) != 4 || write(1, payload, length) != (ssize_t)length) return 1;
  }
  return 0;
}
