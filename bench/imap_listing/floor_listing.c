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
 * returns the number of bytes read. Literals are not tracked: the tag never
 * occurs at a line start inside the headers this reads. */
static unsigned long long read_until_tagged(SSL* ssl, const char* tag) {
  static char buffer[1 << 16];
  char marker[32];
  snprintf(marker, sizeof marker, "\n%s ", tag);
  const size_t marker_len = strlen(marker);
  char window[64] = "\n";
  size_t window_len = 1;
  unsigned long long total = 0;
  int seen_marker = 0;
  for (;;) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) fail("read");
    total += (unsigned long long)n;
    for (int i = 0; i < n; ++i) {
      if (seen_marker) {
        if (buffer[i] == '\n') return total;
        continue;
      }
      if (window_len == marker_len) {
        memmove(window, window + 1, marker_len - 1);
        --window_len;
      }
      window[window_len++] = buffer[i];
      if (window_len == marker_len && memcmp(window, marker, marker_len) == 0) seen_marker = 1;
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
