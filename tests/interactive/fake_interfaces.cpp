// Preloaded into kesto-analyzer by the start-up tests: replaces the capture
// library's interface list so that a test can choose it.
//   KESTO_FAKE_INTERFACES         "name|description,name,..." ("" = none)
//   KESTO_FAKE_FINDALLDEVS_ERROR  the list cannot be obtained, with this text
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int pcap_findalldevs(pcap_if_t** list, char* errbuf) {
  *list = nullptr;
  if (const char* error = std::getenv("KESTO_FAKE_FINDALLDEVS_ERROR")) {
    std::strncpy(errbuf, error, PCAP_ERRBUF_SIZE - 1);
    errbuf[PCAP_ERRBUF_SIZE - 1] = '\0';
    return -1;
  }
  const char* listing = std::getenv("KESTO_FAKE_INTERFACES");
  std::string rest = listing != nullptr ? listing : "";
  pcap_if_t** tail = list;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string entry = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const std::size_t bar = entry.find('|');
    auto* item = static_cast<pcap_if_t*>(std::calloc(1, sizeof(pcap_if_t)));
    item->name = strdup(entry.substr(0, bar).c_str());
    if (bar != std::string::npos) item->description = strdup(entry.substr(bar + 1).c_str());
    *tail = item;
    tail = &item->next;
  }
  return 0;
}

extern "C" void pcap_freealldevs(pcap_if_t* list) {
  while (list != nullptr) {
    pcap_if_t* next = list->next;
    std::free(list->name);
    std::free(list->description);
    std::free(list);
    list = next;
  }
}
