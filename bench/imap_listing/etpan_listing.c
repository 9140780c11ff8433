/* The listing with libetpan: log in over TLS, SELECT, the same UID FETCH
 * parsed into libetpan's message attribute structures.
 * libetpan offers no certificate verification; this runs on loopback only.
 * Usage: imap_listing_etpan HOST PORT USER PASSWORD FOLDER */

#include <libetpan/libetpan.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The same eight names in the same order as the floor listing's request, so both ask the server
   for the same headers. */
static const char* const FIELDS[] = {"DATE",       "FROM",        "TO",        "CC", "SUBJECT",
                                     "MESSAGE-ID", "IN-REPLY-TO", "REFERENCES"};

/* Three codes count as success because a connect reports the server's greeting through its result:
   already authenticated or not yet. Any other code ends the process with status 1, so later steps
   can rely on the earlier ones. */
static void check(int r, const char* what) {
  if (r != MAILIMAP_NO_ERROR && r != MAILIMAP_NO_ERROR_AUTHENTICATED && r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
    fprintf(stderr, "%s failed: %d\n", what, r);
    exit(1);
  }
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s HOST PORT USER PASSWORD FOLDER\n", argv[0]);
    return 2;
  }
  mailimap* imap = mailimap_new(0, NULL);
  check(mailimap_ssl_connect(imap, argv[1], (uint16_t)atoi(argv[2])), "connect");
  check(mailimap_login(imap, argv[3], argv[4]), "login");
  check(mailimap_select(imap, argv[5]), "select");

  struct mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_bodystructure());
  clist* fields = clist_new();
  /* The header list takes ownership of its strings and frees them along with the fetch type, so
     each must be a heap copy, not a literal from FIELDS. */
  for (size_t i = 0; i < sizeof FIELDS / sizeof FIELDS[0]; ++i) clist_append(fields, strdup(FIELDS[i]));
  struct mailimap_section* section = mailimap_section_new_header_fields(mailimap_header_list_new(fields));
  /* The peek form leaves \Seen unset, so a run does not change the flags that the next one reads. */
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(section));

  /* An upper bound of 0 stands for "*" in libetpan, so this is 1:*, every UID in the folder. */
  struct mailimap_set* set = mailimap_set_new_interval(1, 0);
  clist* result = NULL;
  check(mailimap_uid_fetch(imap, set, type, &result), "fetch");

  unsigned long records = 0;
  unsigned long long header_bytes = 0;
  for (clistiter* it = clist_begin(result); it != NULL; it = clist_next(it)) {
    struct mailimap_msg_att* att = clist_content(it);
    ++records;
    for (clistiter* item = clist_begin(att->att_list); item != NULL; item = clist_next(item)) {
      struct mailimap_msg_att_item* a = clist_content(item);
      /* att_data is a union chosen by att_type: FLAGS arrive as a dynamic item, and reading one as
         static would misinterpret its pointer. */
      if (a->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
      struct mailimap_msg_att_static* s = a->att_data.att_static;
      /* The inner union needs the same test, as UID, size, date and body structure are static
         items too. */
      if (s->att_type == MAILIMAP_MSG_ATT_BODY_SECTION) header_bytes += s->att_data.att_body_section->sec_length;
    }
  }
  printf("%lu records, %llu header bytes\n", records, header_bytes);
  mailimap_fetch_list_free(result);
  mailimap_set_free(set);
  /* This also frees the attributes, the section and the copied field names, so none of them is
     freed separately. */
  mailimap_fetch_type_free(type);
  mailimap_logout(imap);
  mailimap_free(imap);
  return 0;
}
