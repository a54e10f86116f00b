/* The engine of the generated Kesto plugin: framing over TCP, the message
 * head, the walk over the message tables written between its types and its
 * code, the Info column, the pairing of answers with commands, a heuristic
 * for servers on other ports and the latency statistics. It shows what the
 * Lua dissector's engine shows, item for item; where Wireshark builds no
 * tree, it reads only what the Info column and the pairing need. */
#define WS_BUILD_DLL
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wireshark.h>
#include <epan/to_str.h>
#include <epan/conversation.h>
#include <epan/expert.h>
#include <epan/packet.h>
#include <epan/prefs.h>
#include <epan/proto_data.h>
#include <epan/stat_tap_ui.h>
#include <epan/tap.h>
#include <epan/dissectors/packet-tcp.h>

WS_DLL_PUBLIC_DEF const gchar plugin_version[] = KESTO_VERSION;
WS_DLL_PUBLIC_DEF const int plugin_want_major = WIRESHARK_VERSION_MAJOR;
WS_DLL_PUBLIC_DEF const int plugin_want_minor = WIRESHARK_VERSION_MINOR;
WS_DLL_PUBLIC void plugin_register(void);

/* ---- The tables' types -------------------------------------------------- */

/* A value table: value -> text (also through a search structure), and the
 * text of a value outside it (the fallback, followed by the value when
 * `number` is set). */
typedef struct kesto_names {
  const value_string *vs;
  value_string_ext *ext;
  const char *fallback;
  gboolean number;
} kesto_names;

enum kesto_kind {
  KIND_INT, KIND_INT16, KIND_BOOL, KIND_FLAGS, KIND_NAMED, KIND_STATUS,
  KIND_FLOAT, KIND_DOUBLE, KIND_TEXT, KIND_VERSION, KIND_BYTES, KIND_RECORDS
};
/* A value the Info column names (a status change's event); a record's own status. */
#define MARK_EVENT 1
#define MARK_RECORD_STATUS 2

typedef struct kesto_block kesto_block;
/* One value of a message, at `at` from the start of its message or record. */
typedef struct kesto_value {
  guint8 kind;
  guint8 marks;
  guint32 at;
  guint32 len;
  int field; /* index into hf[] */
  const char *label;
  const kesto_names *vt;
  const int *bits; /* a flag word's bit fields, indices into hf[] */
  guint bit_count;
  const kesto_block *block;
} kesto_value;

/* Records counted by an i32: record k at start + k * stride. */
struct kesto_block {
  int field;
  const char *key;
  guint32 count;
  guint32 start;
  guint32 stride;
  const kesto_value *values;
  guint value_count;
  const kesto_block *entries; /* records nested in every record */
};

/* What the recogniser asks of a message: the sizes it can have, where its
 * status or event stands (-1: nowhere) and the table of the event. */
typedef struct kesto_judge {
  guint32 exact;
  guint32 bare;
  guint32 start;
  guint32 stride;
  guint32 count;
  gint32 status;
  gint32 event;
  const kesto_names *event_vt;
} kesto_judge;

typedef struct kesto_side {
  const char *name;
  const char *tag;
  guint32 needs;
  kesto_judge judge;
  const kesto_value *values;
  guint value_count;
} kesto_side;

typedef struct kesto_command {
  kesto_side command;
  kesto_side answer;
} kesto_command;

/* The head's fields and those of the conversation, first among the fields. */
enum {
  HF_SIZE, HF_TYPE, HF_COMMAND, HF_NAME, HF_STATUS, HF_STATUS_NAME, HF_RESPONSE_IN, HF_REQUEST_IN, HF_TIME
};

/* @TABLES@ */

/* ---- Registration's handles --------------------------------------------- */

static int proto_kesto = -1;
static gint ett_kesto = -1;
static gint ett_record = -1;
static gint ett_flags = -1;
static dissector_handle_t kesto_handle;

static expert_field ei_bad_size = EI_INIT;
static expert_field ei_truncated = EI_INIT;
static expert_field ei_unlisted = EI_INIT;
static expert_field ei_status = EI_INIT;
static expert_field ei_record_status = EI_INIT;
static expert_field ei_status_change = EI_INIT;
static expert_field ei_unanswered = EI_INIT;
static expert_field ei_overdue = EI_INIT;

/* The preferences: the server's ports, the heuristic (off unless asked for),
 * the answer timeout in milliseconds (0: none). */
static range_t *pref_ports;
static range_t *server_ports; /* the ports registered for the protocol */
static gboolean pref_heuristic = FALSE;
static guint pref_answer_timeout = KESTO_ANSWER_TIMEOUT_MS;

/* ---- Values ---------------------------------------------------------------- */

static const char *named_text(wmem_allocator_t *pool, const kesto_names *table, gint32 value) {
  const char *text = try_val_to_str_ext((guint32)value, table->ext);
  if (text != NULL) return text;
  if (table->number) return wmem_strdup_printf(pool, "%s%d", table->fallback, value);
  return table->fallback;
}

/* Adds an i32 shown through a value table; a value outside the table shows
 * the table's own fallback text, as the analyzer prints it. */
static gint32 add_named(packet_info *pinfo, proto_tree *tree, int field, const char *label, tvbuff_t *tvb, int at,
                        const kesto_names *table) {
  const gint32 value = tvb_get_letohil(tvb, at);
  proto_item *item = proto_tree_add_item(tree, hf[field], tvb, at, 4, ENC_LITTLE_ENDIAN);
  if (item != NULL && try_val_to_str_ext((guint32)value, table->ext) == NULL)
    proto_item_set_text(item, "%s: %s (%d)", label, named_text(pinfo->pool, table, value), value);
  return value;
}

/* A UTF-16 text as the analyzer reads it: up to its first zero unit, never
 * past its array, an unpaired surrogate as U+FFFD. */
static const char *utf16_text(wmem_allocator_t *pool, tvbuff_t *tvb, int at, int len) {
  wmem_strbuf_t *text = wmem_strbuf_new(pool, "");
  const int units = len / 2;
  int i = 0;
  while (i < units) {
    gunichar unit = tvb_get_letohs(tvb, at + 2 * i);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const gunichar next = tvb_get_letohs(tvb, at + 2 * i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        wmem_strbuf_append_unichar(text, 0x10000 + (unit - 0xD800) * 0x400 + (next - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
    wmem_strbuf_append_unichar(text, unit);
    i += 1;
  }
  return wmem_strbuf_get_str(text);
}

/* The record statuses not AllOK, by name in the order met. */
typedef struct kesto_named_count {
  const char *name;
  int count;
} kesto_named_count;

/* What a walk over a message's fields found. */
typedef struct kesto_walk {
  gboolean truncated;
  gint64 needed;
  int records_checked;
  int records_not_ok;
  wmem_array_t *record_statuses; /* kesto_named_count */
  gboolean has_records;
  gint32 records; /* the count of the first record block */
  const char *status;
  gboolean status_ok;
  const char *event;
} kesto_walk;

static void count_record_status(packet_info *pinfo, kesto_walk *walk, const char *name) {
  if (walk->record_statuses == NULL) walk->record_statuses = wmem_array_new(pinfo->pool, sizeof(kesto_named_count));
  const guint n = wmem_array_get_count(walk->record_statuses);
  for (guint i = 0; i < n; i++) {
    kesto_named_count *entry = (kesto_named_count *)wmem_array_index(walk->record_statuses, i);
    if (strcmp(entry->name, name) == 0) {
      entry->count++;
      return;
    }
  }
  const kesto_named_count entry = {name, 1};
  wmem_array_append_one(walk->record_statuses, entry);
}

static void add_value(packet_info *pinfo, proto_tree *tree, tvbuff_t *tvb, int at, const kesto_value *d,
                      kesto_walk *walk) {
  switch (d->kind) {
    case KIND_NAMED:
    case KIND_STATUS: {
      const gint32 value = add_named(pinfo, tree, d->field, d->label, tvb, at, d->vt);
      if (d->kind == KIND_STATUS) {
        walk->status = named_text(pinfo->pool, d->vt, value);
        walk->status_ok = value == KESTO_STATUS_OK;
        proto_item_set_generated(proto_tree_add_string(tree, hf[HF_STATUS_NAME], tvb, at, 4, walk->status));
      }
      if (d->marks & MARK_EVENT) walk->event = named_text(pinfo->pool, d->vt, value);
      if (d->marks & MARK_RECORD_STATUS) {
        walk->records_checked++;
        if (value != KESTO_STATUS_OK) {
          walk->records_not_ok++;
          count_record_status(pinfo, walk, named_text(pinfo->pool, d->vt, value));
        }
      }
      break;
    }
    case KIND_FLAGS: {
      proto_item *word = proto_tree_add_item(tree, hf[d->field], tvb, at, d->len, ENC_LITTLE_ENDIAN);
      proto_tree *bits = proto_item_add_subtree(word, ett_flags);
      for (guint i = 0; i < d->bit_count; i++)
        proto_tree_add_item(bits, hf[d->bits[i]], tvb, at, d->len, ENC_LITTLE_ENDIAN);
      break;
    }
    case KIND_FLOAT:
      proto_tree_add_double(tree, hf[d->field], tvb, at, 4, (double)tvb_get_letohieee_float(tvb, at));
      break;
    case KIND_BYTES:
      proto_tree_add_item(tree, hf[d->field], tvb, at, d->len, ENC_NA);
      break;
    case KIND_TEXT:
      if (proto_field_is_referenced(tree, hf[d->field]))
        proto_tree_add_string(tree, hf[d->field], tvb, at, d->len, utf16_text(pinfo->pool, tvb, at, d->len));
      break;
    case KIND_VERSION:
      if (proto_field_is_referenced(tree, hf[d->field]))
        proto_tree_add_string(tree, hf[d->field], tvb, at, d->len,
                              wmem_strdup_printf(pinfo->pool, "%d.%d.%d", tvb_get_letohil(tvb, at),
                                                 tvb_get_letohil(tvb, at + 4), tvb_get_letohil(tvb, at + 8)));
      break;
    default:
      proto_tree_add_item(tree, hf[d->field], tvb, at, d->len, ENC_LITTLE_ENDIAN);
      break;
  }
}

/* What a walk over a message's fields found past its end. */
static void outside(kesto_walk *walk, gint64 at, gint64 len) {
  walk->truncated = TRUE;
  if (at + len > walk->needed) walk->needed = at + len;
}

static void add_values(packet_info *pinfo, proto_tree *tree, tvbuff_t *tvb, guint32 size, gint64 base,
                       const kesto_value *values, guint count, kesto_walk *walk);

/* Records counted by an i32: record k at start + k * stride, shown while it
 * lies wholly inside the message. */
static void add_records(packet_info *pinfo, proto_tree *tree, tvbuff_t *tvb, guint32 size, gint64 base,
                        const kesto_block *block, kesto_walk *walk) {
  const gint64 count_at = base + block->count;
  gint32 count = 0;
  if (count_at + 4 <= size) count = tvb_get_letohil(tvb, (int)count_at);
  const gint64 first = base + block->start;
  if (!walk->has_records) {
    walk->has_records = TRUE;
    walk->records = count;
  }
  for (gint32 k = 0; k < count; k++) {
    const gint64 at = first + (gint64)k * block->stride;
    if (at + block->stride > size) {
      outside(walk, at, block->stride);
      outside(walk, first, (gint64)count * block->stride);
      break;
    }
    proto_tree *records = NULL;
    if (tree != NULL) {
      proto_item *record = proto_tree_add_item(tree, hf[block->field], tvb, (int)at, block->stride, ENC_NA);
      proto_item_set_text(record, "%s [%d]", block->key, k);
      records = proto_item_add_subtree(record, ett_record);
    }
    add_values(pinfo, records, tvb, size, at, block->values, block->value_count, walk);
    if (block->entries != NULL) add_records(pinfo, records, tvb, size, at, block->entries, walk);
  }
}

static void add_values(packet_info *pinfo, proto_tree *tree, tvbuff_t *tvb, guint32 size, gint64 base,
                       const kesto_value *values, guint count, kesto_walk *walk) {
  for (guint i = 0; i < count; i++) {
    const kesto_value *d = &values[i];
    if (d->kind == KIND_RECORDS) {
      add_records(pinfo, tree, tvb, size, base, d->block, walk);
      continue;
    }
    const gint64 at = base + d->at;
    if (at + d->len > size) {
      outside(walk, at, d->len);
      continue;
    }
    /* Without a tree only what the Info column and the expert infos name is read. */
    if (tree == NULL && d->marks == 0 && d->kind != KIND_STATUS) continue;
    add_value(pinfo, tree, tvb, (int)at, d, walk);
  }
}

/* ---- The conversation: which answer belongs to which command ---------------
 * The tracker server answers every command on the connection it came in,
 * with the command's id, unnumbered, in the order the commands came. An
 * answer is paired as the analyzer pairs it: with the oldest waiting command
 * of its id; never with a command whose bytes the server had not
 * acknowledged when it answered (an answer that acknowledges none of them
 * answers none); the time rule decides only among several candidates: when
 * the answer follows the newest sooner than that command followed the one
 * before it, the older ones were left behind (a guess). A later answer of
 * the id that finds no candidate shows the guess was wrong: the answers
 * since it are paired again in order. The pairs are found on the first pass
 * over the capture and shown on every later one (tshark -2, or Wireshark
 * once the file is read). */

/* The most commands kept waiting on one connection; past it the oldest is
 * given up as unanswered, and the next answer of its id is taken as its. */
#define MAX_WAITING 16384
/* How many later answers of its id a guess stays open for correction. */
#define MAX_GUESS_CHAIN 64
static const char LEFT_BEHIND[] = "left behind by a later one of its id";

/* What the pairing found for one message. */
typedef struct kesto_exchange {
  guint32 frame;
  const char *command; /* a command's name; NULL for an answer */
  guint32 request_in;  /* an answer's command, 0: none */
  guint32 response_in; /* a command's answer, 0: none */
  gint64 latency;      /* microseconds */
  const char *unanswered;
} kesto_exchange;

/* A command waiting for its answer. */
typedef struct kesto_waiting {
  gint32 id;
  guint32 frame;
  kesto_exchange *exchange;
  gint64 time;
  gboolean has_end;
  guint32 end_seq;
  guint64 serial;
} kesto_waiting;

typedef struct kesto_answer {
  kesto_exchange *exchange;
  guint32 frame;
  gint64 time;
} kesto_answer;

/* A list of pointers in the pairing's memory. */
typedef struct kesto_list {
  void **items;
  guint len;
  guint cap;
} kesto_list;

/* A guess of the time rule: the commands it left behind, the answers of its
 * id paired since, with their commands. */
typedef struct kesto_guess {
  kesto_list left;     /* kesto_waiting */
  kesto_list answers;  /* kesto_answer */
  kesto_list commands; /* kesto_waiting, one for each answer */
  gint64 time;
} kesto_guess;

/* The commands of one id waiting on a connection, in the order sent:
 * items[head] .. items[len - 1]. An answer looks only at its id's queue. */
typedef struct kesto_queue {
  kesto_list list; /* kesto_waiting */
  guint head;
} kesto_queue;

/* A connection's state: the waiting commands by id and how many they are,
 * the answers owed to commands given up, the open guesses by command id. */
typedef struct kesto_stream {
  wmem_map_t *queues;  /* id -> kesto_queue */
  guint size;
  wmem_map_t *owed;    /* id -> count */
  wmem_map_t *guesses; /* id -> kesto_guess */
} kesto_stream;

/* The pairing's memory, from the start of one capture to the next. */
static wmem_allocator_t *pairing;
/* Every exchange of the capture, for the statistics. */
static kesto_list exchanges;
static guint64 serial;

static void list_insert(kesto_list *list, guint at, void *item) {
  if (list->len == list->cap) {
    list->cap = list->cap == 0 ? 8 : 2 * list->cap;
    list->items = (void **)wmem_realloc(pairing, list->items, list->cap * sizeof(void *));
  }
  memmove(list->items + at + 1, list->items + at, (list->len - at) * sizeof(void *));
  list->items[at] = item;
  list->len++;
}
static void list_append(kesto_list *list, void *item) { list_insert(list, list->len, item); }

static void kesto_init(void) {
  if (pairing != NULL) wmem_destroy_allocator(pairing);
  pairing = wmem_allocator_new(WMEM_ALLOCATOR_BLOCK);
  memset(&exchanges, 0, sizeof exchanges);
  serial = 0;
}

static void kesto_shutdown(void) {
  if (pairing != NULL) wmem_destroy_allocator(pairing);
  pairing = NULL;
}

static gint64 microseconds(const packet_info *pinfo) {
  const double seconds = (double)pinfo->abs_ts.secs + (double)pinfo->abs_ts.nsecs / 1000000000.0;
  return (gint64)floor(seconds * 1e6 + 0.5);
}

/* Sequence numbers compare modulo 2^32. */
static gboolean at_or_before(guint32 a, guint32 b) {
  const guint32 d = a - b;
  return d == 0 || d >= 2147483648u;
}

static gboolean received(const kesto_waiting *c, gboolean has_ack, guint32 ack) {
  return !has_ack || !c->has_end || at_or_before(c->end_seq, ack);
}

static kesto_stream *stream_state(packet_info *pinfo) {
  conversation_t *conversation = find_or_create_conversation(pinfo);
  kesto_stream *state = (kesto_stream *)conversation_get_proto_data(conversation, proto_kesto);
  if (state == NULL) {
    state = wmem_new0(pairing, kesto_stream);
    state->queues = wmem_map_new(pairing, g_direct_hash, g_direct_equal);
    state->owed = wmem_map_new(pairing, g_direct_hash, g_direct_equal);
    state->guesses = wmem_map_new(pairing, g_direct_hash, g_direct_equal);
    conversation_add_proto_data(conversation, proto_kesto, state);
  }
  return state;
}

static guint owed_of(kesto_stream *state, gint32 id) {
  return GPOINTER_TO_UINT(wmem_map_lookup(state->owed, GINT_TO_POINTER(id)));
}

static kesto_queue *queue_of(kesto_stream *state, gint32 id) {
  kesto_queue *q = (kesto_queue *)wmem_map_lookup(state->queues, GINT_TO_POINTER(id));
  if (q == NULL) {
    q = wmem_new0(pairing, kesto_queue);
    wmem_map_insert(state->queues, GINT_TO_POINTER(id), q);
  }
  return q;
}

static guint queue_len(const kesto_queue *q) { return q->list.len - q->head; }
static kesto_waiting *queue_at(const kesto_queue *q, guint i) { return (kesto_waiting *)q->list.items[q->head + i]; }

/* The first `n` commands leave the queue; the room they held is given back
 * once it is half the queue. */
static void queue_drop(kesto_queue *q, guint n) {
  q->head += n;
  if (q->head == q->list.len) {
    q->head = q->list.len = 0;
  } else if (q->head >= 64 && 2 * q->head >= q->list.len) {
    memmove(q->list.items, q->list.items + q->head, queue_len(q) * sizeof(void *));
    q->list.len -= q->head;
    q->head = 0;
  }
}

/* A command waiting again after a correction goes back to its place in the
 * order sent. */
static void queue_insert_by_serial(kesto_queue *q, kesto_waiting *command) {
  guint low = 0, high = queue_len(q);
  while (low < high) {
    const guint middle = low + (high - low) / 2;
    if (queue_at(q, middle)->serial < command->serial)
      low = middle + 1;
    else
      high = middle;
  }
  list_insert(&q->list, q->head + low, command);
}

/* How many of the queue's first commands can be the answer's: sent before
 * it, and received by the server when it answered. Commands of one id are
 * sent in sequence order, so these are the first ones; found by halving. */
static guint candidate_count(const kesto_queue *q, gint64 time, gboolean has_ack, guint32 ack) {
  guint first = 0, len = queue_len(q);
  while (len > 0) {
    const guint half = len / 2;
    const kesto_waiting *c = queue_at(q, first + half);
    if (c->time <= time && received(c, has_ack, ack)) {
      first += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  return first;
}

/* The queue whose first command is the oldest waiting. */
static void find_oldest(gpointer key _U_, gpointer value, gpointer user_data) {
  kesto_queue *q = (kesto_queue *)value;
  kesto_queue **oldest = (kesto_queue **)user_data;
  if (queue_len(q) > 0 && (*oldest == NULL || queue_at(q, 0)->serial < queue_at(*oldest, 0)->serial)) *oldest = q;
}

static void pair(kesto_answer *answer, kesto_waiting *command) {
  kesto_exchange *exchange = answer->exchange;
  exchange->request_in = command->frame;
  exchange->latency = answer->time - command->time;
  kesto_exchange *answered = command->exchange;
  answered->response_in = answer->frame;
  answered->latency = exchange->latency;
  answered->unanswered = NULL;
}

static kesto_exchange *new_exchange(packet_info *pinfo, guint key) {
  kesto_exchange *exchange = wmem_new0(pairing, kesto_exchange);
  exchange->frame = pinfo->num;
  p_add_proto_data(wmem_file_scope(), pinfo, proto_kesto, key, exchange);
  list_append(&exchanges, exchange);
  return exchange;
}

static void on_command(packet_info *pinfo, guint key, gint32 id, gboolean has_end, guint32 end_seq,
                       const char *name) {
  kesto_stream *state = stream_state(pinfo);
  kesto_exchange *exchange = new_exchange(pinfo, key);
  exchange->command = name;
  if (state->size >= MAX_WAITING) {
    kesto_queue *oldest_queue = NULL;
    wmem_map_foreach(state->queues, find_oldest, &oldest_queue);
    kesto_waiting *oldest = queue_at(oldest_queue, 0);
    queue_drop(oldest_queue, 1);
    state->size--;
    oldest->exchange->unanswered = "too many commands waiting";
    wmem_map_insert(state->owed, GINT_TO_POINTER(oldest->id), GUINT_TO_POINTER(owed_of(state, oldest->id) + 1));
  }
  kesto_waiting *c = wmem_new0(pairing, kesto_waiting);
  c->id = id;
  c->frame = pinfo->num;
  c->exchange = exchange;
  c->time = microseconds(pinfo);
  c->has_end = has_end;
  c->end_seq = end_seq;
  c->serial = ++serial;
  list_append(&queue_of(state, id)->list, c);
  state->size++;
}

static int by_serial(const void *a, const void *b) {
  const kesto_waiting *x = *(kesto_waiting *const *)a;
  const kesto_waiting *y = *(kesto_waiting *const *)b;
  return x->serial < y->serial ? -1 : x->serial > y->serial;
}

/* The guess was wrong: the answers since it and this one take, in order, the
 * commands it left behind and those the answers had. */
static void correct(kesto_stream *state, kesto_queue *q, gint32 id, kesto_guess *guess, kesto_answer *answer,
                    gboolean has_ack, guint32 ack) {
  const guint command_count = guess->left.len + guess->commands.len;
  kesto_waiting **commands = (kesto_waiting **)wmem_alloc(pairing, command_count * sizeof(void *));
  memcpy(commands, guess->left.items, guess->left.len * sizeof(void *));
  memcpy(commands + guess->left.len, guess->commands.items, guess->commands.len * sizeof(void *));
  qsort(commands, command_count, sizeof(void *), by_serial);
  const guint answer_count = guess->answers.len + 1;
  if (!received(commands[answer_count - 1], has_ack, ack)) return;
  wmem_map_remove(state->guesses, GINT_TO_POINTER(id));
  for (guint i = 0; i < answer_count; i++)
    pair(i < guess->answers.len ? (kesto_answer *)guess->answers.items[i] : answer, commands[i]);
  for (guint i = answer_count; i < command_count; i++) {
    kesto_waiting *again = commands[i];
    kesto_exchange *answered = again->exchange;
    answered->unanswered = NULL;
    answered->response_in = 0;
    answered->latency = 0;
    queue_insert_by_serial(q, again);
    state->size++;
  }
}

static void on_answer(packet_info *pinfo, guint key, gint32 id, gboolean has_ack, guint32 ack) {
  kesto_exchange *exchange = new_exchange(pinfo, key);
  kesto_stream *state = stream_state(pinfo);
  kesto_answer *answer = wmem_new0(pairing, kesto_answer);
  answer->exchange = exchange;
  answer->frame = pinfo->num;
  answer->time = microseconds(pinfo);
  /* The commands given up to the bound came first: the answer is one of theirs. */
  const guint owed = owed_of(state, id);
  if (owed > 0) {
    wmem_map_insert(state->owed, GINT_TO_POINTER(id), GUINT_TO_POINTER(owed - 1));
    return;
  }
  kesto_queue *q = queue_of(state, id);
  const guint candidates = candidate_count(q, answer->time, has_ack, ack);
  kesto_guess *guess = (kesto_guess *)wmem_map_lookup(state->guesses, GINT_TO_POINTER(id));
  const gint64 timeout = (gint64)pref_answer_timeout * 1000; /* microseconds */
  if (guess != NULL && timeout > 0 && answer->time > guess->time + timeout) {
    wmem_map_remove(state->guesses, GINT_TO_POINTER(id)); /* no answer corrected it within the timeout: final */
    guess = NULL;
  }
  if (candidates == 0) {
    if (guess != NULL) correct(state, q, id, guess, answer, has_ack, ack);
    return; /* without a guess: an answer without a command */
  }
  guint chosen = 0;
  if (candidates > 1) {
    const kesto_waiting *newest = queue_at(q, candidates - 1);
    const kesto_waiting *before = queue_at(q, candidates - 2);
    if (answer->time - newest->time < newest->time - before->time) chosen = candidates - 1;
  }
  kesto_waiting *command = queue_at(q, chosen);
  pair(answer, command);
  if (chosen > 0) {
    kesto_guess *made = wmem_new0(pairing, kesto_guess);
    for (guint n = 0; n < chosen; n++) {
      kesto_waiting *c = queue_at(q, n);
      c->exchange->unanswered = LEFT_BEHIND;
      list_append(&made->left, c);
    }
    list_append(&made->answers, answer);
    list_append(&made->commands, command);
    made->time = answer->time;
    wmem_map_insert(state->guesses, GINT_TO_POINTER(id), made);
  } else if (guess != NULL) {
    list_append(&guess->answers, answer);
    list_append(&guess->commands, command);
    if (guess->answers.len > MAX_GUESS_CHAIN) wmem_map_remove(state->guesses, GINT_TO_POINTER(id));
  }
  /* The chosen command and those it left behind leave the queue. */
  queue_drop(q, chosen + 1);
  state->size -= chosen + 1;
}

static gint64 timeout_us(void) { return (gint64)pref_answer_timeout * 1000; }
static gboolean overdue(gint64 latency) { return timeout_us() > 0 && latency > timeout_us(); }
static double seconds_of(gint64 us) { return (double)us / 1e6; }

/* What the pairing found, shown in the message's tree; a text for the Info
 * column when a command got no answer. */
static const char *show_exchange(packet_info *pinfo, tvbuff_t *tvb, proto_item *root_item, proto_tree *root,
                                 guint key, gboolean is_command) {
  const kesto_exchange *exchange = (const kesto_exchange *)p_get_proto_data(wmem_file_scope(), pinfo, proto_kesto, key);
  if (exchange == NULL) return NULL;
  if (is_command) {
    if (exchange->response_in != 0) {
      proto_item_set_generated(proto_tree_add_uint(root, hf[HF_RESPONSE_IN], tvb, 0, 0, exchange->response_in));
      if (overdue(exchange->latency))
        expert_add_info_format(pinfo, root_item, &ei_overdue,
                               "Answered after %.3f s, later than the answer timeout of %.3f s",
                               seconds_of(exchange->latency), seconds_of(timeout_us()));
    } else if (exchange->unanswered != NULL || pinfo->fd->visited) {
      /* Known once the capture has been read: no answer came. */
      expert_add_info_format(pinfo, root_item, &ei_unanswered, "No answer: %s",
                             exchange->unanswered != NULL ? exchange->unanswered : "none by the end of the capture");
      return "(no answer)";
    }
  } else if (exchange->request_in != 0) {
    proto_item_set_generated(proto_tree_add_uint(root, hf[HF_REQUEST_IN], tvb, 0, 0, exchange->request_in));
    const gint64 us = exchange->latency;
    gint64 secs = us / 1000000;
    gint64 rest = us % 1000000;
    if (rest < 0) {
      secs -= 1;
      rest += 1000000;
    }
    const nstime_t latency = {(time_t)secs, (int)(rest * 1000)};
    proto_item_set_generated(proto_tree_add_time(root, hf[HF_TIME], tvb, 0, 0, &latency));
    if (overdue(us))
      expert_add_info_format(pinfo, root_item, &ei_overdue, "Answer after %.3f s, later than the answer timeout of %.3f s",
                             seconds_of(us), seconds_of(timeout_us()));
  }
  return NULL;
}

/* ---- The Info column ---------------------------------------------------------
 * Every message of a frame is named in its Info column, joined by ", ". TCP
 * calls the dissector once for a message rejoined from earlier segments and
 * once more for the rest of the frame, and fences the column in between; the
 * frame's texts are kept with this dissection of the frame and written whole
 * each time. The messages of a frame are numbered in the order they are met
 * (the same on every pass), which tells apart the commands and answers of
 * one frame. */

typedef struct kesto_frame {
  wmem_strbuf_t *texts;
  guint serial;
} kesto_frame;

static kesto_frame *this_frame(packet_info *pinfo) {
  kesto_frame *frame = (kesto_frame *)p_get_proto_data(pinfo->pool, pinfo, proto_kesto, 0);
  if (frame == NULL) {
    frame = wmem_new0(pinfo->pool, kesto_frame);
    frame->texts = wmem_strbuf_new(pinfo->pool, "");
    p_add_proto_data(pinfo->pool, pinfo, proto_kesto, 0, frame);
  }
  return frame;
}

static void summarise(packet_info *pinfo, const char *text) {
  kesto_frame *frame = this_frame(pinfo);
  if (wmem_strbuf_get_len(frame->texts) > 0) wmem_strbuf_append(frame->texts, ", ");
  wmem_strbuf_append(frame->texts, text);
  col_clear_fence(pinfo->cinfo, COL_INFO);
  col_add_str(pinfo->cinfo, COL_INFO, wmem_strbuf_get_str(frame->texts));
}

/* ---- Messages ------------------------------------------------------------------ */

/* Whether a message travels to the server: to one of its ports; on a
 * connection found by the heuristic, to the lower port (the client's is the
 * one its system picked). */
static gboolean to_server(const packet_info *pinfo) {
  if (value_is_in_range(server_ports, pinfo->destport)) return TRUE;
  if (value_is_in_range(server_ports, pinfo->srcport)) return FALSE;
  return pinfo->destport < pinfo->srcport;
}

/* One call of the dissector by TCP: its segment's numbers, and where the
 * message being dissected ends in them. */
typedef struct kesto_call {
  const struct tcpinfo *tcp;
  guint length;
  guint used;
} kesto_call;

/* One whole message (or, after a size outside the range, the rest of the data). */
static int dissect_message(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
  kesto_call *call = (kesto_call *)data;
  const guint length = tvb_captured_length(tvb);
  call->used += length;
  proto_item *root_item = proto_tree_add_item(tree, proto_kesto, tvb, 0, -1, ENC_NA);
  proto_tree *root = proto_item_add_subtree(root_item, ett_kesto);
  const guint32 size = tvb_get_letohl(tvb, KESTO_SIZE_AT);
  proto_tree_add_item(root, hf[HF_SIZE], tvb, KESTO_SIZE_AT, 4, ENC_LITTLE_ENDIAN);
  if (size < KESTO_MIN_SIZE || size > KESTO_MAX_SIZE) {
    expert_add_info_format(pinfo, root_item, &ei_bad_size,
                           "Message size %u outside %d..%d: the remaining %u bytes are not decoded", size,
                           KESTO_MIN_SIZE, KESTO_MAX_SIZE, length);
    proto_item_append_text(root_item, ", bad message size");
    summarise(pinfo, wmem_strdup_printf(pinfo->pool, "Bad message size %u", size));
    return length;
  }
  const gint32 data_type =
      add_named(pinfo, root, HF_TYPE, KESTO_DATA_TYPE_LABEL, tvb, KESTO_DATA_TYPE_AT, &data_type_names);
  const kesto_side *side;
  gboolean is_command = FALSE;
  gint32 id = 0;
  if (data_type == 0) {
    id = add_named(pinfo, root, HF_COMMAND, KESTO_COMMAND_ID_LABEL, tvb, KESTO_COMMAND_ID_AT, &command_names);
    const kesto_command *rule = command_of(id);
    if (rule == NULL) {
      const char *text = wmem_strdup_printf(pinfo->pool, "Unlisted command id %d", id);
      expert_add_info_format(pinfo, root_item, &ei_unlisted, "%s", text);
      summarise(pinfo, text);
      return size;
    }
    /* A command on its way to the server, an answer on its way back. */
    is_command = to_server(pinfo);
    side = is_command ? &rule->command : &rule->answer;
  } else {
    side = result_of(data_type);
    if (side == NULL) {
      const char *text = wmem_strdup_printf(pinfo->pool, "Unlisted data type %d", data_type);
      expert_add_info_format(pinfo, root_item, &ei_unlisted, "%s", text);
      summarise(pinfo, text);
      return size;
    }
  }
  proto_item_set_generated(proto_tree_add_string(root, hf[HF_NAME], tvb, 0, 0, side->name));
  kesto_walk walk;
  memset(&walk, 0, sizeof walk);
  add_values(pinfo, root, tvb, size, 0, side->values, side->value_count, &walk);

  /* The pairing, on the first pass; what it found, on every pass. */
  kesto_frame *frame = this_frame(pinfo);
  const guint key = ++frame->serial;
  if (data_type == 0 && !pinfo->fd->visited) {
    const struct tcpinfo *tcp = call->tcp;
    if (is_command)
      on_command(pinfo, key, id, tcp != NULL, tcp != NULL ? tcp->nxtseq - (call->length - call->used) : 0,
                 side->name);
    else
      on_answer(pinfo, key, id, tcp != NULL && (tcp->flags & TH_ACK) != 0, tcp != NULL ? tcp->lastackseq : 0);
  }
  const char *fate = NULL;
  if (data_type == 0) fate = show_exchange(pinfo, tvb, root_item, root, key, is_command);

  /* The Info text: tag and name, and the one thing that matters. */
  wmem_strbuf_t *summary = wmem_strbuf_new(pinfo->pool, "");
  wmem_strbuf_append_printf(summary, "[%s] %s", side->tag, side->name);
  if (walk.status != NULL && !walk.status_ok) {
    wmem_strbuf_append_printf(summary, ": %s", walk.status);
    expert_add_info_format(pinfo, root_item, &ei_status, "Status %s", walk.status);
  }
  if (walk.event != NULL) {
    wmem_strbuf_append_printf(summary, ": %s", walk.event);
    expert_add_info_format(pinfo, root_item, &ei_status_change, "System status change %s", walk.event);
  }
  if (walk.records_not_ok > 0) {
    /* Of the records the message holds, those whose own status is not AllOK. */
    wmem_strbuf_append_printf(summary, ": %d of %d records not AllOK", walk.records_not_ok, walk.records_checked);
    wmem_strbuf_t *named = wmem_strbuf_new(pinfo->pool, "");
    const guint n = wmem_array_get_count(walk.record_statuses);
    for (guint i = 0; i < n; i++) {
      const kesto_named_count *entry = (const kesto_named_count *)wmem_array_index(walk.record_statuses, i);
      wmem_strbuf_append_printf(named, "%s%d %s", i > 0 ? ", " : "", entry->count, entry->name);
    }
    expert_add_info_format(pinfo, root_item, &ei_record_status, "%d of %d records not AllOK: %s", walk.records_not_ok,
                           walk.records_checked, wmem_strbuf_get_str(named));
  } else if (walk.has_records) {
    wmem_strbuf_append_printf(summary, ": %d %s", walk.records, walk.records == 1 ? "record" : "records");
  }
  if (walk.truncated) {
    wmem_strbuf_append(summary, " (truncated)");
    expert_add_info_format(pinfo, root_item, &ei_truncated, "Message truncated: %u bytes, %" PRId64 " needed", size,
                           walk.needed > side->needs ? walk.needed : (gint64)side->needs);
  }
  if (fate != NULL) wmem_strbuf_append_printf(summary, " %s", fate);
  proto_item_append_text(root_item, ", %s", wmem_strbuf_get_str(summary));
  summarise(pinfo, wmem_strbuf_get_str(summary));
  return size;
}

/* The length of the message at `offset`; a size outside the range gives the
 * rest of the data, which dissect_message then reports and skips. */
static guint message_length(packet_info *pinfo _U_, tvbuff_t *tvb, int offset, void *data _U_) {
  const guint32 size = tvb_get_letohl(tvb, offset + KESTO_SIZE_AT);
  if (size < KESTO_MIN_SIZE || size > KESTO_MAX_SIZE) return tvb_captured_length(tvb) - offset;
  return size;
}

static int dissect_kesto(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
  col_set_str(pinfo->cinfo, COL_PROTOCOL, "KESTO");
  /* TCP hands its segment's numbers to the protocols on its ports. */
  const struct tcpinfo *tcp = pinfo->ptype == PT_TCP ? (const struct tcpinfo *)data : NULL;
  kesto_call call = {tcp, tvb_captured_length(tvb), 0};
  tcp_dissect_pdus(tvb, pinfo, tree, TRUE, KESTO_MIN_SIZE, message_length, dissect_message, &call);
  return tvb_captured_length(tvb);
}

/* ---- Where the protocol runs ---------------------------------------------------- */

/* The recogniser of the analyzer (--port=auto and its hint): whether the
 * message at `offset` is this protocol's, by the registry's evidence alone:
 * a listed data type (and command id), a size that message can have, a
 * listed status or event where the head carries one. Its size, or 0. */
static guint32 judged(tvbuff_t *tvb, guint offset, gboolean is_command) {
  const gint64 available = (gint64)tvb_captured_length(tvb) - offset;
  if (available < 12) return 0;
  const guint32 size = tvb_get_letohl(tvb, offset + KESTO_SIZE_AT);
  if (size < KESTO_MIN_SIZE || size > KESTO_MAX_SIZE) return 0;
  const gint32 data_type = tvb_get_letohil(tvb, offset + KESTO_DATA_TYPE_AT);
  const kesto_side *side;
  if (data_type == 0) {
    const kesto_command *rule = command_of(tvb_get_letohil(tvb, offset + KESTO_COMMAND_ID_AT));
    if (rule == NULL) return 0;
    side = is_command ? &rule->command : &rule->answer;
  } else {
    /* A result never travels to the server. */
    side = result_of(data_type);
    if (side == NULL || is_command) return 0;
  }
  const kesto_judge *j = &side->judge;
  const gint64 held = available < size ? available : size;
  gboolean fits;
  if (j->bare > 0 && size == j->bare) {
    fits = TRUE;
  } else if (j->stride == 0) {
    fits = size == j->exact;
  } else if (size < j->start || (size - j->start) % j->stride != 0) {
    fits = FALSE;
  } else if (j->count + 4 > held) {
    fits = TRUE;
  } else {
    const gint32 count = tvb_get_letohil(tvb, offset + j->count);
    fits = count >= 0 && size == j->start + (gint64)count * j->stride;
  }
  if (!fits) return 0;
  if (j->status >= 0 && j->status + 4 <= held) {
    const gint32 status = tvb_get_letohil(tvb, offset + j->status);
    if (try_val_to_str_ext((guint32)status, status_names.ext) == NULL) return 0;
    /* A bare answer head says something went wrong. */
    if (j->bare > 0 && size == j->bare && size != j->exact && status == KESTO_STATUS_OK) return 0;
  }
  if (j->event >= 0 && j->event + 4 <= held &&
      try_val_to_str_ext((guint32)tvb_get_letohil(tvb, offset + j->event), j->event_vt->ext) == NULL)
    return 0;
  return size;
}

/* The first data of a direction is this protocol's: its first message, and
 * where the bytes go on, the message behind it. */
static gboolean recognised(tvbuff_t *tvb, gboolean is_command) {
  const guint32 size = judged(tvb, 0, is_command);
  if (size == 0) return FALSE;
  if (tvb_captured_length(tvb) >= (guint64)size + 12 && judged(tvb, size, is_command) == 0) return FALSE;
  return TRUE;
}

/* A server on another port, found by the data of a connection as the
 * analyzer's recogniser finds it; the connection is then the protocol's for
 * good. */
static gboolean dissect_kesto_heuristic(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
  if (!pref_heuristic || !recognised(tvb, to_server(pinfo))) return FALSE;
  conversation_set_dissector(find_or_create_conversation(pinfo), kesto_handle);
  dissect_kesto(tvb, pinfo, tree, data);
  return TRUE;
}

static void register_ports(void) {
  if (server_ports != NULL) {
    dissector_delete_uint_range("tcp.port", server_ports, kesto_handle);
    wmem_free(wmem_epan_scope(), server_ports);
  }
  server_ports = range_copy(wmem_epan_scope(), pref_ports);
  dissector_add_uint_range("tcp.port", server_ports, kesto_handle);
}

/* ---- Statistics ----------------------------------------------------------------
 * The latency from command to answer per command, as kesto-analyzer --stats
 * prints it: answered, the least, median, 99th percentile (nearest rank) and
 * greatest latency in milliseconds, and the commands never answered. */

typedef struct kesto_srt {
  GHashTable *selected; /* frame number -> the server ("address:port") of the frames counted */
  gboolean split;       /* one table per server */
} kesto_srt;

typedef struct kesto_latencies {
  const char *name;
  GArray *us; /* gint64 */
  guint unanswered;
} kesto_latencies;

static const char *milliseconds(char *text, gsize size, gint64 us) {
  g_snprintf(text, size, "%" PRId64 ".%03d", us / 1000, (int)(us % 1000));
  return text;
}

static gint64 percentile(const GArray *sorted, guint percent) {
  guint rank = (sorted->len * percent + 99) / 100;
  if (rank < 1) rank = 1;
  return g_array_index(sorted, gint64, rank - 1);
}

static gint compare_us(gconstpointer a, gconstpointer b) {
  const gint64 x = *(const gint64 *)a, y = *(const gint64 *)b;
  return x < y ? -1 : x > y;
}

static gint compare_names(gconstpointer a, gconstpointer b) {
  return strcmp((*(kesto_latencies *const *)a)->name, (*(kesto_latencies *const *)b)->name);
}

/* The table of the exchanges in the selected frames; of one server's alone
 * when `server` is set. */
static void print_latencies(GHashTable *selected, const char *server) {
  GHashTable *by_command = g_hash_table_new(g_str_hash, g_str_equal);
  GPtrArray *names = g_ptr_array_new();
  guint unmatched = 0;
  for (guint i = 0; i < exchanges.len; i++) {
    const kesto_exchange *exchange = (const kesto_exchange *)exchanges.items[i];
    const char *at = (const char *)g_hash_table_lookup(selected, GUINT_TO_POINTER(exchange->frame));
    if (at == NULL || (server != NULL && strcmp(at, server) != 0)) continue; /* outside the filter, or another server's */
    if (exchange->command != NULL) {
      kesto_latencies *entry = (kesto_latencies *)g_hash_table_lookup(by_command, exchange->command);
      if (entry == NULL) {
        entry = g_new0(kesto_latencies, 1);
        entry->name = exchange->command;
        entry->us = g_array_new(FALSE, FALSE, sizeof(gint64));
        g_hash_table_insert(by_command, (gpointer)exchange->command, entry);
        g_ptr_array_add(names, entry);
      }
      if (exchange->response_in != 0)
        g_array_append_val(entry->us, exchange->latency);
      else
        entry->unanswered++;
    } else if (exchange->request_in == 0) {
      unmatched++;
    }
  }
  g_ptr_array_sort(names, compare_names);
  if (names->len > 0) {
    printf("latency from command to answer, ms:\n");
    printf("   answered        min     median        p99        max  unanswered  command\n");
    for (guint i = 0; i < names->len; i++) {
      kesto_latencies *entry = (kesto_latencies *)g_ptr_array_index(names, i);
      GArray *us = entry->us;
      g_array_sort(us, compare_us);
      if (us->len == 0) {
        printf("  %9d  %9s  %9s  %9s  %9s  %10u  %s\n", 0, "-", "-", "-", "-", entry->unanswered, entry->name);
      } else {
        char a[32], b[32], c[32], d[32];
        printf("  %9u  %9s  %9s  %9s  %9s  %10u  %s\n", us->len, milliseconds(a, sizeof a, g_array_index(us, gint64, 0)),
               milliseconds(b, sizeof b, percentile(us, 50)), milliseconds(c, sizeof c, percentile(us, 99)),
               milliseconds(d, sizeof d, g_array_index(us, gint64, us->len - 1)), entry->unanswered, entry->name);
      }
      g_array_free(us, TRUE);
      g_free(entry);
    }
  }
  if (unmatched > 0) printf("answers without a command: %u\n", unmatched);
  /* Nothing to show is one empty line. */
  if (names->len == 0 && unmatched == 0) printf("\n");
  g_ptr_array_free(names, TRUE);
  g_hash_table_destroy(by_command);
}

/* The server's end of a frame's connection, "192.168.1.5:700". */
static char *server_of(packet_info *pinfo) {
  const gboolean to = to_server(pinfo);
  char *address = address_to_str(NULL, to ? &pinfo->dst : &pinfo->src);
  char *text = g_strdup_printf("%s:%u", address, to ? pinfo->destport : pinfo->srcport);
  wmem_free(NULL, address);
  return text;
}

static tap_packet_status srt_packet(void *data, packet_info *pinfo, epan_dissect_t *edt _U_, const void *p _U_,
                                    tap_flags_t flags _U_) {
  kesto_srt *srt = (kesto_srt *)data;
  g_hash_table_insert(srt->selected, GUINT_TO_POINTER(pinfo->num), server_of(pinfo));
  return TAP_PACKET_DONT_REDRAW;
}

static void srt_reset(void *data) { g_hash_table_remove_all(((kesto_srt *)data)->selected); }

static gint compare_strings(gconstpointer a, gconstpointer b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static void srt_draw(void *data) {
  kesto_srt *srt = (kesto_srt *)data;
  if (!srt->split) {
    print_latencies(srt->selected, NULL);
    return;
  }
  GHashTable *seen = g_hash_table_new(g_str_hash, g_str_equal);
  GPtrArray *servers = g_ptr_array_new();
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, srt->selected);
  while (g_hash_table_iter_next(&it, &key, &value))
    if (g_hash_table_add(seen, value)) g_ptr_array_add(servers, value);
  g_ptr_array_sort(servers, compare_strings);
  for (guint i = 0; i < servers->len; i++) {
    printf("server %s:\n", (const char *)g_ptr_array_index(servers, i));
    print_latencies(srt->selected, (const char *)g_ptr_array_index(servers, i));
  }
  g_ptr_array_free(servers, TRUE);
  g_hash_table_destroy(seen);
}

static void srt_finish(void *data) {
  kesto_srt *srt = (kesto_srt *)data;
  g_hash_table_destroy(srt->selected);
  g_free(srt);
}

/* tshark -q -z kesto,srt[,server][,FILTER]: the table once the capture has
 * been read, of the commands (and answers without one) in the frames FILTER
 * selects, as Wireshark's own srt statistics honour their filter; with
 * "server", one table per server. */
static void srt_init(const char *argument, void *userdata _U_) {
  const char *rest = argument != NULL ? argument : "";
  if (g_str_has_prefix(rest, "kesto,srt")) rest += strlen("kesto,srt");
  if (*rest == ',') rest++;
  kesto_srt *srt = g_new0(kesto_srt, 1);
  if (strcmp(rest, "server") == 0 || g_str_has_prefix(rest, "server,")) {
    srt->split = TRUE;
    rest += rest[6] == ',' ? 7 : 6;
  }
  srt->selected = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
  char *filter = *rest == '\0' ? g_strdup("kesto") : g_strdup_printf("kesto && (%s)", rest);
  GString *error = register_tap_listener("frame", srt, filter, TL_REQUIRES_PROTO_TREE, srt_reset, srt_packet,
                                         srt_draw, srt_finish);
  g_free(filter);
  if (error != NULL) {
    fprintf(stderr, "kesto,srt: %s\n", error->str);
    g_string_free(error, TRUE);
    g_hash_table_destroy(srt->selected);
    g_free(srt);
    exit(1);
  }
}

static stat_tap_ui srt_ui = {REGISTER_STAT_GROUP_GENERIC, NULL, "kesto,srt", srt_init, 0, NULL};

/* ---- Registration ---------------------------------------------------------------- */

static void apply_preferences(void) { register_ports(); }

static void proto_register_kesto(void) {
  static gint *ett[] = {&ett_kesto, &ett_record, &ett_flags};
  static ei_register_info ei[] = {
    {&ei_bad_size, {"kesto.bad_size", PI_MALFORMED, PI_ERROR, "Message size outside the accepted range", EXPFILL}},
    {&ei_truncated, {"kesto.truncated", PI_MALFORMED, PI_ERROR, "Message truncated", EXPFILL}},
    {&ei_unlisted, {"kesto.unlisted", PI_UNDECODED, PI_WARN, "Unlisted data type or command id", EXPFILL}},
    {&ei_status, {"kesto.status.not_ok", PI_RESPONSE_CODE, PI_WARN, "Status other than AllOK", EXPFILL}},
    {&ei_record_status,
     {"kesto.record_status.not_ok", PI_RESPONSE_CODE, PI_WARN, "Record status other than AllOK", EXPFILL}},
    {&ei_status_change, {"kesto.status_change", PI_SEQUENCE, PI_NOTE, "System status change", EXPFILL}},
    {&ei_unanswered, {"kesto.unanswered", PI_SEQUENCE, PI_WARN, "Command without an answer", EXPFILL}},
    {&ei_overdue, {"kesto.overdue", PI_SEQUENCE, PI_WARN, "Answer later than the answer timeout", EXPFILL}},
  };
  for (guint i = 0; i < KESTO_FIELD_COUNT; i++) hf[i] = -1;
  proto_kesto = proto_register_protocol("Kesto laser-tracker protocol", "KESTO", "kesto");
  proto_register_field_array(proto_kesto, kesto_hf, array_length(kesto_hf));
  proto_register_subtree_array(ett, array_length(ett));
  expert_register_field_array(expert_register_protocol(proto_kesto), ei, array_length(ei));

  module_t *prefs = prefs_register_protocol(proto_kesto, apply_preferences);
  range_convert_str(wmem_epan_scope(), &pref_ports, KESTO_SERVER_PORTS, 65535);
  prefs_register_range_preference(prefs, "ports", "Server ports", "TCP ports of the tracker server", &pref_ports,
                                  65535);
  prefs_register_bool_preference(prefs, "heuristic", "Find the protocol on any port",
                                 "Recognise a server on any TCP port by the evidence of its messages", &pref_heuristic);
  prefs_register_uint_preference(prefs, "answer_timeout", "Answer timeout (ms)",
                                 "An answer later than this after its command is marked overdue (0: never)", 10,
                                 &pref_answer_timeout);

  kesto_handle = register_dissector("kesto", dissect_kesto, proto_kesto);
  /* Tells the Lua dissector of the same program that this plugin has the
   * protocol, so that it steps aside without a word. */
  register_dissector("kesto_plugin", dissect_kesto, proto_kesto);
  register_init_routine(kesto_init);
  register_shutdown_routine(kesto_shutdown);
  register_stat_tap_ui(&srt_ui, NULL);
}

static void proto_reg_handoff_kesto(void) {
  register_ports();
  heur_dissector_add("tcp", dissect_kesto_heuristic, "Kesto over TCP", "kesto_tcp", proto_kesto, HEURISTIC_ENABLE);
}

void plugin_register(void) {
  static proto_plugin plugin;
  plugin.register_protoinfo = proto_register_kesto;
  plugin.register_handoff = proto_reg_handoff_kesto;
  proto_register_plugin(&plugin);
}
