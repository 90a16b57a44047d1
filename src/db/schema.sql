-- Schema of the user database. Safe to run on every open: every statement is
-- CREATE ... IF NOT EXISTS. Columns that later versions added to existing
-- tables are also listed in the added-columns table of the migrations.

-- ---------------------------------------------------------------------------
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
  parser_version INTEGER,
  num_players INTEGER,
  num_dealt INTEGER,
  UNIQUE (site_name, game_number)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_hands_site_game ON hands(site_name, game_number);
CREATE INDEX IF NOT EXISTS idx_hands_start_date ON hands(start_date_utc);
CREATE INDEX IF NOT EXISTS idx_hands_flop_key ON hands(flop_key);
CREATE INDEX IF NOT EXISTS idx_hands_pot_type ON hands(pot_type);
CREATE INDEX IF NOT EXISTS idx_hands_unbuilt ON hands(id) WHERE node_facts_built = 0;
CREATE INDEX IF NOT EXISTS idx_hands_pot_wins_pending ON hands(id) WHERE pot_wins_backfilled = 0;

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
  UNIQUE (hand_id, player_id)
);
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
CREATE INDEX IF NOT EXISTS idx_hand_actions_hand ON hand_actions(hand_id, round_id, action_number);

CREATE TABLE IF NOT EXISTS hand_pot_wins (
  hand_id INTEGER NOT NULL,
  player_id INTEGER NOT NULL,
  win_amount REAL NOT NULL DEFAULT 0,
  UNIQUE (hand_id, player_id)
);

-- ---------------------------------------------------------------------------
-- Settings, users and identities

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
CREATE INDEX IF NOT EXISTS idx_identity_aliases_identity ON player_identity_aliases(identity_id);

-- ---------------------------------------------------------------------------
-- Feature tables (placeholders filled below)

CREATE TABLE IF NOT EXISTS hand_preflop_facts (
  hand_id INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS solver_reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action_token_map_json TEXT
);

CREATE TABLE IF NOT EXISTS train_drills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT
);

CREATE TABLE IF NOT EXISTS train_routines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT
);

CREATE TABLE IF NOT EXISTS sizing_configs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT,
  name TEXT NOT NULL UNIQUE,
  builtin INTEGER NOT NULL DEFAULT 0,
  config_json TEXT,
  created_at TEXT DEFAULT (datetime('now')),
  updated_at TEXT DEFAULT (datetime('now'))
);
