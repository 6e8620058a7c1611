-- A database of the first release: no participation table, none of the later columns, and only
-- the tables that release had. Loaded with the sqlite3 command-line tool.
CREATE TABLE user (id VARCHAR NOT NULL, full_name VARCHAR NOT NULL, email VARCHAR NOT NULL, role VARCHAR NOT NULL,
  default_sender_account_id VARCHAR, default_signature VARCHAR, created_at DATETIME NOT NULL, PRIMARY KEY (id));
CREATE UNIQUE INDEX ix_user_email ON user (email);
CREATE TABLE sender_account (id VARCHAR NOT NULL, owner_user_id VARCHAR NOT NULL, mailbox_email VARCHAR NOT NULL,
  provider VARCHAR NOT NULL, display_name VARCHAR NOT NULL, daily_cap_override INTEGER, created_at DATETIME NOT NULL,
  PRIMARY KEY (id));
CREATE TABLE campaign (id VARCHAR NOT NULL, name VARCHAR NOT NULL, event_reference VARCHAR NOT NULL,
  signature_block VARCHAR NOT NULL, opt_out_text VARCHAR NOT NULL, sender_account_id VARCHAR NOT NULL,
  created_by_user_id VARCHAR NOT NULL, style_guide_version VARCHAR NOT NULL, created_at DATETIME NOT NULL,
  PRIMARY KEY (id));
CREATE TABLE prospect (id VARCHAR NOT NULL, campaign_id VARCHAR NOT NULL, full_name VARCHAR NOT NULL,
  email VARCHAR NOT NULL, company_name VARCHAR NOT NULL, role_from_excel VARCHAR, category VARCHAR NOT NULL,
  raw_row VARCHAR NOT NULL, status VARCHAR NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL,
  PRIMARY KEY (id));
CREATE TABLE research (id VARCHAR NOT NULL, prospect_id VARCHAR NOT NULL, company_summary VARCHAR NOT NULL,
  company_website VARCHAR, inferred_role VARCHAR, linkedin_url VARCHAR, relevant_signals VARCHAR NOT NULL,
  sources VARCHAR NOT NULL, raw_search_results VARCHAR NOT NULL, generated_at DATETIME NOT NULL,
  model VARCHAR NOT NULL, cache_key VARCHAR NOT NULL, PRIMARY KEY (id));
CREATE TABLE draft (id VARCHAR NOT NULL, prospect_id VARCHAR NOT NULL, subject VARCHAR NOT NULL, body VARCHAR NOT NULL,
  iteration INTEGER NOT NULL, prompt_version VARCHAR NOT NULL, model VARCHAR NOT NULL, review_status VARCHAR NOT NULL,
  review_notes VARCHAR, reviewer_user_id VARCHAR, reviewed_at DATETIME, created_at DATETIME NOT NULL,
  PRIMARY KEY (id));
CREATE TABLE send_record (id VARCHAR NOT NULL, prospect_id VARCHAR NOT NULL, draft_id VARCHAR NOT NULL,
  message_id VARCHAR NOT NULL, thread_id VARCHAR, sender_account_id VARCHAR NOT NULL, tracking_id VARCHAR NOT NULL,
  PRIMARY KEY (id));
CREATE TABLE tracking_event (id VARCHAR NOT NULL, prospect_id VARCHAR NOT NULL, tracking_id VARCHAR NOT NULL,
  event_type VARCHAR NOT NULL, timestamp DATETIME NOT NULL, event_metadata VARCHAR NOT NULL, PRIMARY KEY (id));
CREATE TABLE audit_log (id VARCHAR NOT NULL, timestamp DATETIME NOT NULL, actor_user_id VARCHAR NOT NULL,
  action VARCHAR NOT NULL, entity_type VARCHAR NOT NULL, entity_id VARCHAR NOT NULL, diff VARCHAR, PRIMARY KEY (id));

INSERT INTO user VALUES ('u1', 'Anna Rossi', 'anna@example.it', 'manager', NULL, 'Anna Rossi
Vendite', '2024-01-10 09:00:00.000000');
INSERT INTO user VALUES ('u2', 'Bruno Bianchi', 'bruno@example.it', 'member', NULL, NULL, '2024-01-11 09:00:00.000000');
INSERT INTO sender_account VALUES ('m1', 'u1', 'vendite@example.it', 'smtp', 'Vendite', NULL, '2024-01-10 09:05:00.000000');
INSERT INTO campaign VALUES ('c1', 'Fiera 2024', 'Fiera di Milano', 'Anna', 'Rispondi NO', 'm1', 'u1', 'v1',
  '2024-02-01 10:00:00.000000');
INSERT INTO prospect VALUES ('p1', 'c1', 'Carla Verdi', 'carla@example.it', 'Verdi Srl', 'CEO', 'A', '{"Nome": "Carla"}',
  'sent', '2024-02-01 10:01:00.000000', '2024-02-01 10:01:00.000000');
INSERT INTO prospect VALUES ('p2', 'c1', 'Dario Neri', 'dario@example.it', '', NULL, 'B', '{}', 'drafted',
  '2024-02-01 10:02:00.000000', '2024-02-01 10:02:00.000000');
INSERT INTO prospect VALUES ('p3', 'c-gone', 'Elena Blu', 'elena@example.it', '', NULL, 'A', '{}', 'new',
  '2024-02-01 10:03:00.000000', '2024-02-01 10:03:00.000000');
INSERT INTO research VALUES ('r1', 'p1', 'Produce viti.', NULL, 'CEO', NULL, '["a"]', '[]', '', '2024-02-02 08:00:00.000000',
  'm', 'abcd');
INSERT INTO draft VALUES ('d1', 'p1', 'Ciao', 'Testo', 1, 'v1', 'm', 'sent', NULL, 'u1', '2024-02-03 08:00:00.000000',
  '2024-02-02 09:00:00.000000');
INSERT INTO send_record VALUES ('s1', 'p1', 'd1', '<x1@example.it>', NULL, 'm1', 't1');
INSERT INTO tracking_event VALUES ('e1', 'p1', 't1', 'open', '2024-02-04 08:00:00.000000', '{}');
INSERT INTO audit_log VALUES ('a1', '2024-02-03 08:00:00.000000', 'u1', 'approve', 'draft', 'd1', NULL);
