-- Schema of the user database. Safe to run on every open: every statement is
-- CREATE ... IF NOT EXISTS. Columns that later versions added to tables older
-- files already have are also listed in the added-columns table of the
-- migrations, which adds them before this script runs.
--
-- Tables whose ids other rows or stored JSON refer to use AUTOINCREMENT, so a
-- deleted id is never handed out again; dependent rows of aliases, tags,
-- rulesets, rules, groups and reports go with their parent (ON DELETE CASCADE).

-- ===========================================================================
-- Hands and their projections

CREATE TABLE IF NOT EXISTS hands (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  site_name TEXT NOT NULL,
  network_name TEXT NOT NULL,
  game_number TEXT NOT NULL,
  game_type TEXT NOT NULL,
  table_name TEXT NOT NULL,
  table_size INTEGER NOT NULL,
  start_date_utc TEXT NOT NULL,
  currency TEXT NOT NULL,
  small_blind_amount REAL NOT NULL DEFAULT 0,
  big_blind_amount REAL NOT NULL DEFAULT 0,
  ante_amount REAL NOT NULL DEFAULT 0,
  bet_type TEXT NOT NULL,
  dealer_seat INTEGER NOT NULL,
  hero_player_id INTEGER,
  flop_key TEXT,
  flop_cards TEXT,
  turn_card TEXT,
  river_card TEXT,
  pot_type TEXT,
  aggressor_player_id INTEGER,
  hero_position TEXT,
  hero_net_result REAL,
  hero_saw_showdown INTEGER,
  hero_ev_result REAL,
  pot_wins_backfilled INTEGER NOT NULL DEFAULT 0,
  node_facts_built INTEGER NOT NULL DEFAULT 0,
  -- Version of the parser that stored the hand (re-import after parser fixes).
  parser_version INTEGER,
  -- Players seated at the table (the roster).
  num_players INTEGER,
  -- Players dealt into the hand (seated and not sitting out).
  num_dealt INTEGER,
  -- 1 for tournament hands: their amounts are chips, never summed as money.
  is_tournament INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_hands_site_game ON hands(site_name, game_number);
-- Date ranges and date order use idx_hands_results_scan, which leads with the
-- date; a separate date index (earlier versions) only slowed every insert.
DROP INDEX IF EXISTS idx_hands_start_date;
CREATE INDEX IF NOT EXISTS idx_hands_pot_type ON hands(pot_type);
CREATE INDEX IF NOT EXISTS idx_hands_facts_unbuilt ON hands(id) WHERE node_facts_built = 0;
CREATE INDEX IF NOT EXISTS idx_hands_pot_wins_pending ON hands(id) WHERE pot_wins_backfilled = 0;
-- No index on flop_key: readers reach hands from their node facts by id and
-- match flops in a temporary key table, while every import paid for an index
-- whose new keys land all over it (a journalled page each).
DROP INDEX IF EXISTS idx_hands_flop_key;

-- The hand document as imported; every other hand table is a projection of it.
CREATE TABLE IF NOT EXISTS hand_documents (
  hand_id INTEGER PRIMARY KEY,
  ohh_json TEXT
);

CREATE TABLE IF NOT EXISTS hand_players (
  hand_id INTEGER NOT NULL,
  player_id INTEGER NOT NULL,
  seat INTEGER,
  name TEXT,
  starting_stack REAL,
  is_hero INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (hand_id, player_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_hand_players_name ON hand_players(name);

CREATE TABLE IF NOT EXISTS hand_actions (
  hand_id INTEGER NOT NULL,
  round_id INTEGER,
  street TEXT,
  action_number INTEGER,
  player_id INTEGER,
  action TEXT,
  amount REAL NOT NULL DEFAULT 0,
  is_allin INTEGER NOT NULL DEFAULT 0,
  cards TEXT,
  pot_before REAL,
  bet_pct_pot REAL
);
CREATE INDEX IF NOT EXISTS idx_hand_actions_hand
  ON hand_actions(hand_id, round_id, action_number);

CREATE TABLE IF NOT EXISTS hand_pot_wins (
  hand_id INTEGER NOT NULL,
  player_id INTEGER NOT NULL,
  win_amount REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (hand_id, player_id)
) WITHOUT ROWID;

-- ===========================================================================
-- Settings, accounts and player identities

CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT
);

CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  google_sub TEXT UNIQUE,
  email TEXT,
  name TEXT,
  last_login_at TEXT
);

CREATE TABLE IF NOT EXISTS player_identities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT
);

CREATE TABLE IF NOT EXISTS player_identity_aliases (
  identity_id INTEGER NOT NULL REFERENCES player_identities(id) ON DELETE CASCADE,
  site_name TEXT NOT NULL,
  screen_name TEXT NOT NULL,
  PRIMARY KEY (site_name, screen_name)
);
CREATE INDEX IF NOT EXISTS idx_identity_aliases_identity
  ON player_identity_aliases(identity_id);

-- ===========================================================================
-- Tags, strategy spots and heuristic rulesets

CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  color TEXT
);

CREATE TABLE IF NOT EXISTS hand_tags (
  hand_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  context_json TEXT,
  tagged_at TEXT DEFAULT (datetime('now')),
  UNIQUE (hand_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_hand_tags_tag ON hand_tags(tag_id);

CREATE TABLE IF NOT EXISTS spots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  bet_tree_definition TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE IF NOT EXISTS rulesets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  spot_id INTEGER NOT NULL REFERENCES spots(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  updated_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_rulesets_spot ON rulesets(spot_id);

CREATE TABLE IF NOT EXISTS strategy_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ruleset_id INTEGER NOT NULL REFERENCES rulesets(id) ON DELETE CASCADE,
  rule_json TEXT NOT NULL,
  strategy_json TEXT NOT NULL,
  priority INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_strategy_rules_ruleset ON strategy_rules(ruleset_id, priority);

-- ===========================================================================
-- Analysis: saved stats, leak scan, node facts, texture buckets

CREATE TABLE IF NOT EXISTS custom_stats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  abbreviation TEXT,
  description TEXT,
  definition_json TEXT NOT NULL,
  created_at TEXT DEFAULT (datetime('now')),
  updated_at TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS leaks_scan_cache (
  key TEXT PRIMARY KEY,
  result_json TEXT,
  scanned_at TEXT DEFAULT (datetime('now'))
);

-- One row per hand, subject and postflop token.
CREATE TABLE IF NOT EXISTS hand_node_facts (
  hand_id INTEGER NOT NULL,
  subject_player_id INTEGER NOT NULL,
  node_index INTEGER NOT NULL,
  line_prefix TEXT NOT NULL,
  action_token TEXT NOT NULL,
  actor_is_subject INTEGER NOT NULL,
  node_street TEXT NOT NULL,
  subject_hand_class TEXT,
  subject_ip INTEGER NOT NULL,
  subject_is_pfr INTEGER NOT NULL,
  subject_position TEXT,
  villain_position TEXT,
  pot_type TEXT,
  subject_is_hero INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (hand_id, subject_player_id, node_index)
) WITHOUT ROWID;

-- One row per hand, player and preflop fold/call/raise.
CREATE TABLE IF NOT EXISTS hand_preflop_facts (
  hand_id INTEGER NOT NULL,
  subject_player_id INTEGER NOT NULL,
  decision_index INTEGER NOT NULL,
  subject_position TEXT,
  action TEXT NOT NULL,
  raise_count_before INTEGER NOT NULL,
  facing_position TEXT,
  unopened INTEGER NOT NULL,
  is_vs_own_raise INTEGER NOT NULL,
  subject_is_hero INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (hand_id, subject_player_id, decision_index)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS texture_buckets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  owner TEXT,
  rule_json TEXT NOT NULL
);

-- ===========================================================================
-- Solver: graded decisions, scoring status, baseline reports

-- One row per graded decision; (hand_id, decision_index) identifies it.
CREATE TABLE IF NOT EXISTS hand_decision_ev (
  hand_id INTEGER NOT NULL,
  decision_index INTEGER NOT NULL,
  street TEXT NOT NULL DEFAULT '',
  node_id TEXT NOT NULL DEFAULT '',
  actor TEXT,
  real_action TEXT,
  taken_action_code TEXT,
  best_action_code TEXT NOT NULL DEFAULT '',
  ev_loss_bb REAL NOT NULL DEFAULT 0,
  is_mistake INTEGER NOT NULL DEFAULT 0,
  template_name TEXT,
  template_exact INTEGER,
  accuracy REAL,
  node_match_complete INTEGER,
  off_tree INTEGER NOT NULL DEFAULT 0,
  mistake_kind TEXT,
  save_path TEXT,
  source TEXT,
  tier TEXT,
  taken_freq REAL,
  unpriced_reason TEXT,
  PRIMARY KEY (hand_id, decision_index)
);

CREATE TABLE IF NOT EXISTS hand_score_status (
  hand_id INTEGER PRIMARY KEY,
  status TEXT NOT NULL,
  reason TEXT,
  save_path TEXT,
  template TEXT,
  off_tree INTEGER NOT NULL DEFAULT 0,
  river_refused INTEGER NOT NULL DEFAULT 0,
  scored_at TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS solver_reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  node_line TEXT,
  node_id TEXT,
  pot_type TEXT,
  hero_position TEXT,
  hero_ip INTEGER,
  opponent_position TEXT,
  line_tokens_json TEXT NOT NULL DEFAULT '[]',
  action_token_map_json TEXT NOT NULL DEFAULT '{}',
  pot_chips REAL,
  source_path TEXT,
  viewer_version TEXT,
  weighted INTEGER NOT NULL DEFAULT 0,
  flop_count INTEGER NOT NULL DEFAULT 0,
  imported_at TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS solver_report_flops (
  report_id INTEGER NOT NULL REFERENCES solver_reports(id) ON DELETE CASCADE,
  flop_key TEXT NOT NULL,
  flop_cards TEXT,
  weight REAL NOT NULL DEFAULT 0,
  global_pct REAL,
  data_json TEXT NOT NULL DEFAULT '{}',
  UNIQUE (report_id, flop_key)
);

-- ===========================================================================
-- Training

-- Preflop spot-trainer answers.
CREATE TABLE IF NOT EXISTS drill_results (
  id INTEGER PRIMARY KEY,
  drilled_at TEXT DEFAULT (datetime('now')),
  raise_count_before INTEGER,
  hero_position TEXT,
  facing_position TEXT,
  size_bucket TEXT,
  is_vs_own_raise INTEGER,
  unopened INTEGER,
  hand TEXT,
  chosen_action TEXT,
  is_correct INTEGER,
  rng_mode TEXT,
  rng_value INTEGER,
  reference_counts_json TEXT
);

-- Postflop spot-trainer answers.
CREATE TABLE IF NOT EXISTS postflop_drill_results (
  id INTEGER PRIMARY KEY,
  drilled_at TEXT DEFAULT (datetime('now')),
  pot_type TEXT,
  hero_position TEXT,
  hero_ip INTEGER,
  opponent_position TEXT,
  hero_is_pfr INTEGER,
  line_json TEXT,
  node_street TEXT,
  hand_class TEXT,
  hero_cards TEXT,
  board TEXT,
  chosen_action TEXT,
  is_correct INTEGER,
  rng_mode TEXT,
  rng_value INTEGER,
  reference_counts_json TEXT,
  grading_tier TEXT,
  action_tier TEXT,
  ev_loss_bb REAL,
  baseline_label TEXT
);

-- Play-trainer decisions, one per answered decision.
CREATE TABLE IF NOT EXISTS train_decisions (
  id INTEGER PRIMARY KEY,
  decided_at TEXT DEFAULT (datetime('now')),
  drill_id INTEGER,
  session_uuid TEXT,
  hand_no INTEGER,
  save_path TEXT,
  save_name TEXT,
  template TEXT,
  board TEXT,
  street TEXT,
  node TEXT,
  hero_seat TEXT,
  hero_cards TEXT,
  pot REAL,
  chosen TEXT,
  best TEXT,
  tier TEXT,
  is_correct INTEGER,
  ev_loss REAL,
  ev_loss_pot_pct REAL,
  mistake_kind TEXT,
  rng_value INTEGER,
  exp_fold REAL,
  exp_passive REAL,
  exp_aggr REAL,
  hero_class TEXT,
  is_weak INTEGER,
  facing INTEGER,
  difficulty TEXT,
  sizing_config_id INTEGER,
  origin TEXT NOT NULL DEFAULT 'desktop'
);
CREATE INDEX IF NOT EXISTS idx_train_decisions_session
  ON train_decisions(session_uuid, hand_no, node);
CREATE INDEX IF NOT EXISTS idx_train_decisions_drill ON train_decisions(drill_id, decided_at);
CREATE INDEX IF NOT EXISTS idx_train_decisions_decided ON train_decisions(decided_at);

CREATE TABLE IF NOT EXISTS train_drills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT,
  created_at TEXT DEFAULT (datetime('now')),
  name TEXT NOT NULL,
  template TEXT,
  hero_seat TEXT NOT NULL DEFAULT 'alternate',
  focus_street TEXT,
  rng_mode TEXT,
  hands_per_day INTEGER NOT NULL DEFAULT 50,
  notes TEXT,
  tags TEXT,
  hand_filter TEXT,
  sizing_config_id INTEGER,
  focus_line TEXT,
  focus_class TEXT
);
CREATE INDEX IF NOT EXISTS idx_train_drills_uuid ON train_drills(uuid);

CREATE TABLE IF NOT EXISTS train_puzzles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  solved_at TEXT DEFAULT (datetime('now')),
  puzzle_type TEXT NOT NULL,
  save_path TEXT,
  save_name TEXT,
  template TEXT,
  board TEXT,
  street TEXT,
  node TEXT,
  hero_seat TEXT,
  score REAL,
  detail_json TEXT
);

CREATE TABLE IF NOT EXISTS train_routines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT,
  name TEXT NOT NULL,
  builtin INTEGER NOT NULL DEFAULT 0,
  description TEXT,
  days_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_train_routines_uuid ON train_routines(uuid);

-- One row, key 'active'.
CREATE TABLE IF NOT EXISTS train_routine_state (
  key TEXT PRIMARY KEY,
  routine_id INTEGER,
  day_index INTEGER NOT NULL DEFAULT 0,
  day_date TEXT,
  drill_cursor INTEGER NOT NULL DEFAULT 0,
  hands_in_drill INTEGER NOT NULL DEFAULT 0,
  completed_json TEXT
);

CREATE TABLE IF NOT EXISTS sizing_configs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT,
  name TEXT NOT NULL UNIQUE,
  builtin INTEGER NOT NULL DEFAULT 0,
  config_json TEXT NOT NULL,
  created_at TEXT DEFAULT (datetime('now')),
  updated_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_sizing_configs_uuid ON sizing_configs(uuid);

-- ===========================================================================
-- Population: per-player stats and saved player groups

CREATE TABLE IF NOT EXISTS player_population_stats (
  site_name TEXT NOT NULL,
  screen_name TEXT NOT NULL,
  hand_count INTEGER NOT NULL DEFAULT 0,
  vpip_count INTEGER NOT NULL DEFAULT 0,
  pfr_count INTEGER NOT NULL DEFAULT 0,
  wwsf_opportunities INTEGER NOT NULL DEFAULT 0,
  wwsf_count INTEGER NOT NULL DEFAULT 0,
  computed_at TEXT DEFAULT (datetime('now')),
  PRIMARY KEY (site_name, screen_name)
);

CREATE TABLE IF NOT EXISTS player_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  description TEXT
);

CREATE TABLE IF NOT EXISTS player_group_members (
  group_id INTEGER NOT NULL REFERENCES player_groups(id) ON DELETE CASCADE,
  site_name TEXT NOT NULL,
  screen_name TEXT NOT NULL,
  UNIQUE (group_id, site_name, screen_name)
);
CREATE INDEX IF NOT EXISTS idx_group_members_player
  ON player_group_members(site_name, screen_name);

-- Population: accounts seated as the hero of some hand, looked up by name
-- when a group leaves out the user and the active identity has no aliases.
CREATE INDEX IF NOT EXISTS idx_hand_players_hero_name ON hand_players(name) WHERE is_hero = 1;

-- ===========================================================================
-- Preflop walk: the preflop action rows of a range of hands, in acting order,
-- read from this index alone. It holds every column the walk reads, street
-- included: without it the index does not cover a query naming the street.
-- It replaces a narrower index of an earlier version.
DROP INDEX IF EXISTS idx_hand_actions_preflop_walk;
CREATE INDEX IF NOT EXISTS idx_hand_actions_preflop
  ON hand_actions(hand_id, round_id, action_number, player_id, action, amount, cards, street)
  WHERE street = 'Preflop';

-- ===========================================================================
-- Results: sessions and the graph scan the hands with a result in start order
-- from this index alone; it also holds every filter-row column and the
-- by-stake grouping columns, so no filter sends the scan back to the table.
CREATE INDEX IF NOT EXISTS idx_hands_results_scan
  ON hands(start_date_utc, id, hero_net_result, hero_ev_result, hero_saw_showdown, game_type,
           bet_type, is_tournament, big_blind_amount, ante_amount, num_players, hero_position,
           currency);

-- ===========================================================================
-- Fact tables: no secondary index. Every writer and the in-memory copy's
-- loader reach rows by hand id through the primary key; stores large enough
-- to matter answer nodes, trees and lines from the in-memory copy, and SQL
-- (small stores, and large ones while the copy loads or a re-tag is
-- unfinished) scans the table, about 60 ms per 100,000 hands. A
-- covering index cost more than a third of a full build's time (sorting
-- every row once more), and any index holding subject_is_hero makes each
-- re-tag move the entries of every fact row it flips. Earlier versions made
-- the indexes dropped here.
DROP INDEX IF EXISTS idx_node_facts_hero_line;
DROP INDEX IF EXISTS idx_node_facts_line;
DROP INDEX IF EXISTS idx_node_facts_tree;
DROP INDEX IF EXISTS idx_node_facts_node;
DROP INDEX IF EXISTS idx_preflop_facts_spot;
