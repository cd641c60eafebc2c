// Hash::Util::Inkel: field hashes. A reference used as a key of a field
// hash is replaced by the identity of its referent (its address as a
// number, cached on the referent); in the safe mode an object's entries
// vanish from every field hash it was used with when the object dies.
//
// Per registered object the registry (a hash owned by the script half)
// holds a trigger: a weak reference to the object whose uvar set hook runs
// when the weak reference is cleared. The trigger's magic object is its
// content: [0] the identity, [1] the field table, a hash from the address
// bytes of each field hash to a strong reference to it.
#include <cstring>

#include "quon.h"
#include "xsub.h"

// ---- Module state ----

static HV *S_ob_reg = nullptr;       // the object registry, owned by the script half
// Null until a diagnostic sub first runs; from then on it owns one count on the variable being
// counted.
static SV *S_counter = nullptr;      // incremented by the diagnostic hooks
// Other extension magic may sit on the same referent, so S_id_magic compares this tag as well as
// the magic type.
static const U16 S_id_tag = 0x4944;  // "ID": marks the identity cache magic

enum { HUK_RESET = -1, HUK_CLONE = 0, HUK_INIT = 1 };

static I32 HUK_watch_key_safe(IV action, SV *field);
static I32 HUK_watch_key_id(IV action, SV *field);
static I32 HUK_destroy_obj(IV index, SV *trigger);

// ---- Registry ----

static HV *HUK_get_ob_reg(void) {
  // The pointer returned is borrowed: no count is taken, so it stays good only while the script
  // half holds the registry.
  HV *reg = nullptr;
  ENTER;
  SAVETMPS;
  PUSHMARK(QN_stack_sp);
  const I32 count = Quon_call_pv("Hash::Util::Inkel::_ob_reg", G_SCALAR | G_NOARGS);
  SV **sp = QN_stack_sp;
  // The result is read before FREETMPS, which may free the returned reference. The hash behind it
  // survives because the script half owns it.
  if (count == 1) {
    SV *const ret = *sp;
    if (SvROK(ret) && SvTYPE(SvRV(ret)) == SVt_PVHV) reg = (HV *)SvRV(ret);
  }
  QN_stack_sp = sp - count;
  FREETMPS;
  LEAVE;
  if (!reg) Quon_die("Can't get object registry hash");
  return reg;
}

// Whatever the argument, the registry is looked up afresh. CLONE has to do this before
// HUK_fix_objects, which works entirely through S_ob_reg.
static void HUK_global(int) { S_ob_reg = HUK_get_ob_reg(); }

// ---- Identities ----

static MAGIC *S_id_magic(SV *referent) {
  // Bodies below SVt_PVMG have no magic list, so the type must be tested before SvMAGIC is read.
  if (SvTYPE(referent) < SVt_PVMG) return nullptr;
  for (MAGIC *mg = SvMAGIC(referent); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == QUON_MAGIC_ext && mg->mg_private == S_id_tag) return mg;
  return nullptr;
}

static SV *HUK_obj_id(SV *ref) {
  // The caller must have checked SvROK. The first call attaches the number to the referent and
  // later calls return that same SV: a referent at 0x1000 gets 4096. The result is borrowed from
  // the magic, so a caller that stores it takes its own count.
  SV *const referent = SvRV(ref);
  if (MAGIC *const mg = S_id_magic(referent)) return mg->mg_obj;
  SV *const id = Quon_newSVuv(PTR2UV(referent));
  MAGIC *const mg = Quon_sv_magicext(referent, id, QUON_MAGIC_ext, nullptr, nullptr, 0);
  // Without the tag S_id_magic would miss this entry, and the next call would attach a second
  // identity.
  mg->mg_private = S_id_tag;
  SvREFCNT_dec(id);  // the magic holds the only reference
  return id;
}

// ---- Magic helpers ----

static void HUK_add_uvar_magic(SV *sv, I32 (*val)(IV, SV *), I32 (*set)(IV, SV *), IV index, SV *obj) {
  struct ufuncs uf;
  uf.uf_val = val;
  uf.uf_set = set;
  uf.uf_index = index;
  Quon_sv_magic(sv, obj, QUON_MAGIC_uvar, (const char *)&uf, (I32)sizeof uf);
}

static struct ufuncs *S_uvar_record(SV *sv, MAGIC **mgp) {
  MAGIC *const mg = SvTYPE(sv) >= SVt_PVMG ? Quon_mg_find(sv, QUON_MAGIC_uvar) : nullptr;
  if (mgp) *mgp = mg;
  return mg ? (struct ufuncs *)mg->mg_ptr : nullptr;
}

static AV *HUK_get_trigger_content(SV *trigger) {
  // Null is accepted so that the result of HUK_ask_trigger can be passed straight in.
  if (!trigger) return nullptr;
  MAGIC *const mg = SvTYPE(trigger) >= SVt_PVMG ? Quon_mg_find(trigger, QUON_MAGIC_uvar) : nullptr;
  return mg ? (AV *)mg->mg_obj : nullptr;
}

// ---- Triggers ----

static SV *HUK_new_trigger(SV *obj, SV *ob_id) {
  // A strong reference here would keep the object alive for as long as it is registered, and the
  // clean-up hook would never get its chance.
  SV *const trigger = Quon_sv_rvweaken(Quon_newRV(SvRV(obj)));
  AV *const content = Quon_newAV();
  Quon_av_push(content, SvREFCNT_inc(ob_id));
  Quon_av_push(content, (SV *)Quon_newHV());
  // The hook goes in the set slot, which is the one that runs when the weak reference is cleared.
  // The get slot stays empty, so reading the trigger has no side effect.
  HUK_add_uvar_magic(trigger, nullptr, HUK_destroy_obj, 0, (SV *)content);
  SvREFCNT_dec((SV *)content);
  (void)Quon_hv_store_ent(S_ob_reg, ob_id, trigger, 0);
  // The registry now owns the trigger; the caller gets a borrowed pointer.
  return trigger;
}

static SV *HUK_ask_trigger(SV *ob_id) {
  // This is a pure lookup: an unknown id gives null and adds nothing to the registry.
  HE *const he = Quon_hv_fetch_ent(S_ob_reg, ob_id, 0, 0);
  return he ? HeVAL(he) : nullptr;
}

static SV *HUK_get_trigger(SV *obj, SV *ob_id) {
  // Looking first keeps one trigger per identity, so its field table grows over successive uses
  // instead of starting empty each time.
  SV *const trigger = HUK_ask_trigger(ob_id);
  return trigger ? trigger : HUK_new_trigger(obj, ob_id);
}

static void HUK_mark_field(SV *trigger, SV *field) {
  AV *const content = HUK_get_trigger_content(trigger);
  if (!content) return;
  // The key is the pointer's own bytes, not its text, so marking the same field hash twice
  // replaces one entry rather than adding another.
  HV *const field_tab = (HV *)AvARRAY(content)[1];
  (void)Quon_hv_store(field_tab, (const char *)&field, (I32)sizeof field, Quon_newRV(field), 0);
}

// ---- Key hooks of field hashes ----

static inline bool S_would_create(IV action) {
  // True for a store or an lvalue fetch, false for a plain fetch or an existence test. The delete
  // bit wins even when a store or lvalue bit is set with it.
  return !(action & HVACT_DELETE) && (action & (HVACT_STORE | HVACT_LVALUE));
}

// The key value the core put in the hash's uvar magic, or null.
static MAGIC *S_key_magic(SV *field) {
  MAGIC *mg = nullptr;
  (void)S_uvar_record(field, &mg);
  return mg && mg->mg_obj ? mg : nullptr;
}

static I32 HUK_watch_key_safe(IV action, SV *field) {
  // The hook answers by overwriting mg_obj, the slot that held the caller's key. For a store under
  // a reference to a referent at 4096, the key becomes 4096, a trigger is found or made, and this
  // hash is entered in its field table.
  MAGIC *const mg = S_key_magic(field);
  if (!mg) Quon_croak("Rogue call of 'HUK_watch_key_safe'");
  SV *const keysv = mg->mg_obj;
  if (SvROK(keysv)) {
    SV *const ob_id = HUK_obj_id(keysv);
    mg->mg_obj = ob_id;
    // Only creating accesses register the object, so merely looking for it in a field hash leaves
    // no trigger behind. The original reference is passed because a new trigger needs the
    // referent, not the number.
    if (S_would_create(action)) HUK_mark_field(HUK_get_trigger(keysv, ob_id), field);
  } else if (S_would_create(action)) {
    // A plain key may be the id of a registered object, and its entry must then vanish with the
    // object too. Other plain keys get no trigger.
    if (SV *const trigger = HUK_ask_trigger(keysv)) HUK_mark_field(trigger, field);
  }
  return 0;
}

static I32 HUK_watch_key_id(IV, SV *field) {
  MAGIC *const mg = S_key_magic(field);
  if (!mg) Quon_croak("Rogue call of 'HUK_watch_key_id'");
  // Translates the key and nothing more. No trigger is made, so in this mode entries are not
  // removed when the object dies.
  if (SvROK(mg->mg_obj)) mg->mg_obj = HUK_obj_id(mg->mg_obj);
  return 0;
}

static int HUK_func_2mode(I32 (*hook)(IV, SV *)) {
  if (hook == HUK_watch_key_safe) return 2;
  if (hook == HUK_watch_key_id) return 1;
  return 0;
}

static I32 (*HUK_mode_2func(IV mode))(IV, SV *) {
  // The inverse of HUK_func_2mode; the two must be changed together. An unknown mode gives a null
  // hook, which HUK_get_status reports as 0.
  if (mode == 1) return HUK_watch_key_id;
  if (mode == 2) return HUK_watch_key_safe;
  return nullptr;
}

static int HUK_get_status(SV *hash) {
  if (SvTYPE(hash) != SVt_PVHV) return 0;
  const struct ufuncs *const uf = S_uvar_record(hash, nullptr);
  // A set hook means the uvar magic serves some other purpose, since _inkel installs field hashes
  // with a null one.
  if (!uf || uf->uf_set) return 0;
  return HUK_func_2mode(uf->uf_val);
}

// ---- Clean-up and re-keying ----

static I32 HUK_destroy_obj(IV, SV *trigger) {
  // The set hook also runs on an ordinary assignment; a trigger that still holds a reference has a
  // living object. During final destruction the registry and field hashes may already be gone, so
  // nothing is touched.
  if (SvROK(trigger) || QN_in_clean_all) return 0;
  AV *const content = HUK_get_trigger_content(trigger);
  if (!content) return 0;
  SV *const ob_id = AvARRAY(content)[0];
  HV *const field_tab = (HV *)AvARRAY(content)[1];
  Quon_hv_iterinit(field_tab);
  // The deletions hit the field hashes, not field_tab, so this iterator is not disturbed.
  while (HE *const he = Quon_hv_iternext(field_tab)) {
    HV *const field = (HV *)SvRV(HeVAL(he));
    (void)Quon_hv_delete_ent(field, ob_id, G_DISCARD, 0);
  }
  // The registry's value is this trigger: deleting it mortal keeps it
  // alive until the magic that is running returns.
  (void)Quon_hv_delete_ent(S_ob_reg, ob_id, 0, 0);
  return 0;
}

static void HUK_fix_trigger(SV *trigger, SV *new_id) {
  AV *const content = HUK_get_trigger_content(trigger);
  SV *const old_id = AvARRAY(content)[0];
  HV *const old_tab = (HV *)AvARRAY(content)[1];
  // Field hashes have new addresses after cloning, while the old table is keyed by the bytes of
  // the former ones. The table is therefore rebuilt from the references it holds.
  HV *const new_tab = Quon_newHV();
  Quon_hv_iterinit(old_tab);
  while (HE *const he = Quon_hv_iternext(old_tab)) {
    SV *const field_ref = HeVAL(he);
    HV *const field = (HV *)SvRV(field_ref);
    (void)Quon_hv_store(new_tab, (const char *)&field, (I32)sizeof field, SvREFCNT_inc(field_ref), 0);
    // Moves the entry from the old id to the new one, say from 4096 to 8192. Without G_DISCARD the
    // delete hands back the value, and the store needs a count of its own. A field hash with no
    // entry for the object is still carried into the new table.
    if (SV *const val = Quon_hv_delete_ent(field, old_id, 0, 0))
      (void)Quon_hv_store_ent(field, new_id, SvREFCNT_inc(val), 0);
  }
  AvARRAY(content)[0] = SvREFCNT_inc(new_id);
  AvARRAY(content)[1] = (SV *)new_tab;
  // The old id and table are released last, because the loop above still uses both.
  SvREFCNT_dec(old_id);
  SvREFCNT_dec((SV *)old_tab);
}

static void HUK_fix_objects(void) {
  // The ids are collected first because the second loop deletes from and adds to the registry,
  // which would upset a running iteration.
  AV *const old_ids = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  Quon_hv_iterinit(S_ob_reg);
  while (HE *const he = Quon_hv_iternext(S_ob_reg))
    Quon_av_push(old_ids, SvREFCNT_inc(Quon_hv_iterkeysv(he)));
  for (SSize_t i = 0; i <= AvFILLp(old_ids); i++) {
    SV *const trigger = Quon_hv_delete_ent(S_ob_reg, AvARRAY(old_ids)[i], 0, 0);
    // A trigger whose object is gone is not put back, so it drops out of the registry here.
    if (!trigger || !SvROK(trigger)) continue;
    SV *const referent = SvRV(trigger);
    SV *const new_id = Quon_sv_2mortal(Quon_newSVuv(PTR2UV(referent)));
    // The cached identity still holds the address from before cloning. Unless it is replaced,
    // HUK_obj_id would go on returning the old number while the registry uses the new one.
    for (MAGIC *mg = SvMAGIC(referent); mg; mg = mg->mg_moremagic) {
      if (mg->mg_type != QUON_MAGIC_ext || mg->mg_private != S_id_tag) continue;
      SV *const old = mg->mg_obj;
      mg->mg_obj = SvREFCNT_inc(new_id);
      SvREFCNT_dec(old);
    }
    HUK_fix_trigger(trigger, new_id);
    (void)Quon_hv_store_ent(S_ob_reg, new_id, SvREFCNT_inc(trigger), 0);
  }
}

// ---- Native subs ----

extern "C" void XS_Hash__Util__Inkel__inkel(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "href, mode");
  SV *const href = ST(0);
  SV *const modesv = ST(1);
  const IV mode = SvIOK(modesv) ? SvIVX(modesv) : Quon_sv_2iv_flags(modesv, SV_GMAGIC);
  IV result = 0;
  if (mode && SvROK(href) && SvTYPE(SvRV(href)) == SVt_PVHV) {
    SV *const hash = SvRV(href);
    HUK_add_uvar_magic(hash, HUK_mode_2func(mode), nullptr, 0, nullptr);
    // The status is read back from the installed magic instead of echoing the argument: mode 2
    // gives 2, but mode 3 installs a null hook and gives 0. With mode 0 or a non-hash nothing is
    // installed and the result stays 0.
    result = HUK_get_status(hash);
  }
  dXSTARG;
  Quon_sv_setiv(targ, result);
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Hash__Util__Inkel_id(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "ref");
  // A non-reference is returned unchanged. Taking an id does not register the object, so id_2obj
  // may still answer undef for it.
  if (SvROK(ST(0))) ST(0) = HUK_obj_id(ST(0));
  XSRETURN(1);
}

extern "C" void XS_Hash__Util__Inkel_id_2obj(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "id");
  SV *const trigger = HUK_ask_trigger(ST(0));
  if (!trigger || !SvROK(trigger)) XSRETURN_UNDEF;
  ST(0) = Quon_sv_2mortal(Quon_newRV(SvRV(trigger)));
  XSRETURN(1);
}

extern "C" void XS_Hash__Util__Inkel_register(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "obj, ...");
  SV *const obj = ST(0);
  if (!SvROK(obj)) Quon_croak("Attempt to register a non-ref");
  SV *const trigger = HUK_get_trigger(obj, HUK_obj_id(obj));
  // Arguments that are not hash references are skipped without complaint. With two field hashes
  // items is 3, and the loop visits ST(2), then ST(1).
  for (I32 i = items - 1; i > 0; i--) {
    SV *const field_ref = ST(i);
    if (SvROK(field_ref) && SvTYPE(SvRV(field_ref)) == SVt_PVHV) HUK_mark_field(trigger, SvRV(field_ref));
  }
  ST(0) = Quon_sv_2mortal(Quon_newRV(SvRV(obj)));
  XSRETURN(1);
}

extern "C" void XS_Hash__Util__Inkel_CLONE(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "classname");
  STRLEN len;
  const char *const name = SvPV(ST(0), len);
  // The name is 17 bytes long. A call under another class name does nothing, so the re-keying is
  // not repeated for it.
  if (len == 17 && memcmp(name, "Hash::Util::Inkel", 17) == 0) {
    HUK_global(HUK_CLONE);
    HUK_fix_objects();
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Hash__Util__Inkel__active_fields(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  SV *const obj = ST(0);
  // Results are pushed from the mark up and overwrite the argument slot, which is why obj was
  // copied out first.
  sp = mark;
  if (SvROK(obj)) {
    SV *const ob_id = HUK_obj_id(obj);
    if (AV *const content = HUK_get_trigger_content(HUK_ask_trigger(ob_id))) {
      HV *const field_tab = (HV *)AvARRAY(content)[1];
      Quon_hv_iterinit(field_tab);
      while (HE *const he = Quon_hv_iternext(field_tab)) {
        HV *const field = (HV *)SvRV(HeVAL(he));
        // The table remembers a field hash even after the object's entry there was deleted, so
        // presence is tested again.
        if (Quon_hv_exists_ent(field, ob_id, 0)) XPUSHs(Quon_sv_2mortal(Quon_newRV((SV *)field)));
      }
    }
  }
  QN_stack_sp = sp;
}

static I32 HUK_inc_var(IV, SV *) {
  const IV n = SvIOK(S_counter) ? SvIVX(S_counter) : Quon_sv_2iv_flags(S_counter, SV_GMAGIC);
  Quon_sv_setiv(S_counter, n + 1);
  return 0;
}

// The three diagnostic subs: which hooks count.
enum { COUNT_GET = 1, COUNT_SET = 2 };

static void S_test_uvar(CV *cv, int which) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "svref, countref");
  SV *const svref = ST(0);
  SV *const countref = ST(1);
  if (SvROK(svref) && SvROK(countref)) {
    // The hooks outlive this call: the counter is kept alive for them.
    SV *const old = S_counter;
    // The new count is taken before the old one is dropped, so passing the same counter twice
    // cannot free it in between.
    S_counter = SvREFCNT_inc(SvRV(countref));
    SvREFCNT_dec(old);
    Quon_sv_setiv(S_counter, 0);
    HUK_add_uvar_magic(SvRV(svref), (which & COUNT_GET) ? HUK_inc_var : nullptr,
                       (which & COUNT_SET) ? HUK_inc_var : nullptr, 0,
                       which == (COUNT_GET | COUNT_SET) ? nullptr : S_counter);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Hash__Util__Inkel__test_uvar_get(CV *cv) { S_test_uvar(cv, COUNT_GET); }
extern "C" void XS_Hash__Util__Inkel__test_uvar_set(CV *cv) { S_test_uvar(cv, COUNT_SET); }
extern "C" void XS_Hash__Util__Inkel__test_uvar_same(CV *cv) { S_test_uvar(cv, COUNT_GET | COUNT_SET); }

// ---- Boot ----

extern "C" void boot_Hash__Util__Inkel(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.04");
  Quon_newXS_flags("Hash::Util::Inkel::_inkel", XS_Hash__Util__Inkel__inkel, "Inkel", "$$", 0);
  Quon_newXS_flags("Hash::Util::Inkel::id", XS_Hash__Util__Inkel_id, "Inkel", "$", 0);
  Quon_newXS_flags("Hash::Util::Inkel::id_2obj", XS_Hash__Util__Inkel_id_2obj, "Inkel", "$", 0);
  Quon_newXS_flags("Hash::Util::Inkel::register", XS_Hash__Util__Inkel_register, "Inkel", "$@", 0);
  Quon_newXS("Hash::Util::Inkel::CLONE", XS_Hash__Util__Inkel_CLONE, "Inkel");
  Quon_newXS("Hash::Util::Inkel::_active_fields", XS_Hash__Util__Inkel__active_fields, "Inkel");
  Quon_newXS("Hash::Util::Inkel::_test_uvar_get", XS_Hash__Util__Inkel__test_uvar_get, "Inkel");
  Quon_newXS("Hash::Util::Inkel::_test_uvar_set", XS_Hash__Util__Inkel__test_uvar_set, "Inkel");
  Quon_newXS("Hash::Util::Inkel::_test_uvar_same", XS_Hash__Util__Inkel__test_uvar_same, "Inkel");
  // This calls the script sub _ob_reg, which must be defined by the time boot runs; otherwise
  // loading dies.
  HUK_global(HUK_INIT);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
