/* The floor of any tool that reads a capture file with libpcap: a loop of
 * pcap_next_ex over every frame, touching each frame's first byte and
 * counting frames and bytes, and nothing else.
 *   kesto-pcap-loop FILE [BUFFER_BYTES]
 * With BUFFER_BYTES the file is read through a stdio buffer of that size,
 * as kesto-analyzer reads it; without, through libpcap's default stream. */
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  char errbuf[PCAP_ERRBUF_SIZE];
  struct pcap_pkthdr* header;
  const u_char* data;
  unsigned long long frames = 0, bytes = 0, check = 0;
  pcap_t* handle;
  char* buffer = NULL;
  int rc;
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s FILE [BUFFER_BYTES]\n", argv[0]);
    return 2;
  }
  if (argc == 3) {
    size_t size = strtoul(argv[2], NULL, 10);
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL || size == 0 || (buffer = malloc(size)) == NULL) {
      perror(argv[1]);
      return 1;
    }
    setvbuf(file, buffer, _IOFBF, size);
    handle = pcap_fopen_offline(file, errbuf);
  } else {
    handle = pcap_open_offline(argv[1], errbuf);
  }
  if (handle == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], errbuf);
    return 1;
  }
  while ((rc = pcap_next_ex(handle, &header, &data)) == 1) {
    ++frames;
    bytes += header->caplen;
    if (header->caplen > 0) check += data[0];
  }
  printf("%llu frames, %llu bytes (%llu)\n", frames, bytes, check);
  pcap_close(handle);
  free(buffer);
  return rc == PCAP_ERROR_BREAK ? 0 : 1;
}
