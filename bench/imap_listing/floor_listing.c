/* The floor of a listing: log in over TLS, SELECT, send the same UID FETCH
 * and only read the bytes up to the tagged reply, parsing nothing.
 * Prints the size of the FETCH response.
 * Usage: imap_listing_floor HOST PORT USER PASSWORD FOLDER */

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char LIST_ITEMS[] =
    "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC SUBJECT "
    "MESSAGE-ID IN-REPLY-TO REFERENCES)])";

static void fail(const char* what) {
  fprintf(stderr, "%s failed\n", what);
  ERR_print_errors_fp(stderr);
  exit(1);
}

static int dial(const char* host, const char* port) {
  struct addrinfo hints = {0}, *found = NULL;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, port, &hints, &found) != 0) fail("resolve");
  int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) fail("connect");
  freeaddrinfo(found);
  return fd;
}

static void send_all(SSL* ssl, const char* text) {
  if (SSL_write(ssl, text, (int)strlen(text)) <= 0) fail("write");
}

/* Reads until a line that starts with `tag` and a blank has arrived whole;
 * returns the number of bytes read. Line ends are found with memchr, the
 * least any reader of lines must do. Literals are not tracked: the tag never
 * occurs at a line start inside the headers this reads. */
static unsigned long long read_until_tagged(SSL* ssl, const char* tag) {
  enum { CHUNK = 1 << 16, CARRY = 64 };
  static char buffer[CHUNK + CARRY];
  char marker[32];
  snprintf(marker, sizeof marker, "%s ", tag);
  const size_t marker_len = strlen(marker);
  /* A line break and the start of a marker cut off at the end of one read
   * wait at the front of the buffer for the next. */
  size_t carry = 1;
  buffer[0] = '\n';
  unsigned long long total = 0;
  int seen_marker = 0;
  for (;;) {
    int n = SSL_read(ssl, buffer + carry, CHUNK);
    if (n <= 0) fail("read");
    total += (unsigned long long)n;
    const char* p = buffer;
    const char* end = buffer + carry + (size_t)n;
    carry = 0;
    if (seen_marker) {
      if (memchr(p, '\n', (size_t)(end - p)) != NULL) return total;
      continue;
    }
    for (;;) {
      const char* lf = memchr(p, '\n', (size_t)(end - p));
      if (lf == NULL) break;
      const size_t after = (size_t)(end - lf - 1);
      if (after < marker_len) {
        carry = (size_t)(end - lf);
        memmove(buffer, lf, carry);
        break;
      }
      if (memcmp(lf + 1, marker, marker_len) == 0) {
        if (memchr(lf + 1, '\n', after) != NULL) return total;
        seen_marker = 1;
        break;
      }
      p = lf + 1;
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s HOST PORT USER PASSWORD FOLDER\n", argv[0]);
    return 2;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL || SSL_CTX_set_default_verify_paths(ctx) != 1) fail("TLS setup");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  SSL* ssl = SSL_new(ctx);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), argv[1]);
  SSL_set_fd(ssl, dial(argv[1], argv[2]));
  if (SSL_connect(ssl) != 1) fail("TLS handshake");

  read_until_tagged(ssl, "*");
  char command[1024];
  snprintf(command, sizeof command, "a1 LOGIN \"%s\" \"%s\"\r\n", argv[3], argv[4]);
  send_all(ssl, command);
  read_until_tagged(ssl, "a1");
  snprintf(command, sizeof command, "a2 SELECT \"%s\"\r\n", argv[5]);
  send_all(ssl, command);
  read_until_tagged(ssl, "a2");
  snprintf(command, sizeof command, "a3 UID FETCH 1:* %s\r\n", LIST_ITEMS);
  send_all(ssl, command);
  unsigned long long bytes = read_until_tagged(ssl, "a3");
  printf("%llu response bytes\n", bytes);
  send_all(ssl, "a4 LOGOUT\r\n");
  read_until_tagged(ssl, "a4");
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return 0;
}
