// The floor for cmdrunner's start-up: a program that links the system's
// shared libxml2 (and with it ICU, zlib and liblzma), parses the document it
// is given as its one argument, checks that it is a job, and exits. Loading
// those libraries is most of what any start of cmdrunner costs.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: start_limit DOCUMENT\n");
    return 2;
  }
  xmlDocPtr document = xmlReadMemory(argv[1], (int)strlen(argv[1]), NULL, NULL,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const xmlNode* root = document != NULL ? xmlDocGetRootElement(document) : NULL;
  const int ok = root != NULL && xmlStrcmp(root->name, (const xmlChar*)"job") == 0;
  xmlFreeDoc(document);
  return ok ? 0 : 1;
}
