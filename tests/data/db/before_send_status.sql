-- A database from before send outcomes were recorded: participations exist, send_record lacks
-- status, error_code, error_message and provider_response, prospect lacks source_url.
-- Loaded with the sqlite3 command-line tool.
.read oldest.sql
ALTER TABLE draft ADD COLUMN campaign_id TEXT;
ALTER TABLE send_record ADD COLUMN sent_at TEXT;
ALTER TABLE sender_account ADD COLUMN smtp_host TEXT;
ALTER TABLE sender_account ADD COLUMN smtp_port INTEGER;
ALTER TABLE sender_account ADD COLUMN smtp_use_tls INTEGER;
ALTER TABLE sender_account ADD COLUMN smtp_use_ssl INTEGER;
ALTER TABLE sender_account ADD COLUMN smtp_username TEXT;
ALTER TABLE sender_account ADD COLUMN smtp_password_encrypted TEXT;
ALTER TABLE sender_account ADD COLUMN imap_host TEXT;
ALTER TABLE sender_account ADD COLUMN imap_port INTEGER;
ALTER TABLE sender_account ADD COLUMN gmail_access_token_encrypted TEXT;
ALTER TABLE sender_account ADD COLUMN gmail_refresh_token_encrypted TEXT;
ALTER TABLE sender_account ADD COLUMN gmail_token_expires_at TEXT;
ALTER TABLE sender_account ADD COLUMN last_test_at TEXT;
ALTER TABLE sender_account ADD COLUMN last_test_success INTEGER;
ALTER TABLE sender_account ADD COLUMN last_test_error TEXT;
ALTER TABLE sender_account ADD COLUMN smtp_password_key_id TEXT;
ALTER TABLE sender_account ADD COLUMN gmail_access_token_key_id TEXT;
ALTER TABLE sender_account ADD COLUMN gmail_refresh_token_key_id TEXT;
ALTER TABLE research ADD COLUMN reliability_score INTEGER;
ALTER TABLE research ADD COLUMN reliability_flags TEXT;
ALTER TABLE research ADD COLUMN inferred_facts TEXT;
ALTER TABLE draft ADD COLUMN reliability_score INTEGER;
ALTER TABLE draft ADD COLUMN offer_relevance_score INTEGER;
ALTER TABLE draft ADD COLUMN offer_relevance_verdict TEXT NOT NULL DEFAULT '';
ALTER TABLE draft ADD COLUMN body_html TEXT NOT NULL DEFAULT '';
ALTER TABLE research ADD COLUMN interest_score INTEGER;
ALTER TABLE campaign ADD COLUMN description TEXT;
ALTER TABLE user ADD COLUMN signature_html TEXT;
ALTER TABLE user ADD COLUMN signature_text TEXT;
ALTER TABLE research ADD COLUMN candidates TEXT;
ALTER TABLE research ADD COLUMN selected_candidate INTEGER;
ALTER TABLE campaign ADD COLUMN signature_html TEXT NOT NULL DEFAULT '';
ALTER TABLE campaign ADD COLUMN scheduled_send_at TEXT;
ALTER TABLE user ADD COLUMN writing_style_summary TEXT;
ALTER TABLE user ADD COLUMN zarn_account_id TEXT;
ALTER TABLE campaign ADD COLUMN default_email_language TEXT NOT NULL DEFAULT '';
ALTER TABLE campaign ADD COLUMN formality TEXT NOT NULL DEFAULT '';
ALTER TABLE prospect ADD COLUMN email_language_override TEXT NOT NULL DEFAULT '';
ALTER TABLE prospect ADD COLUMN detected_language TEXT NOT NULL DEFAULT '';
ALTER TABLE prospect ADD COLUMN detected_language_confidence REAL NOT NULL DEFAULT 0.0;
CREATE TABLE campaign_prospect (id VARCHAR NOT NULL, campaign_id VARCHAR NOT NULL, prospect_id VARCHAR NOT NULL,
  status VARCHAR NOT NULL, created_at DATETIME NOT NULL, PRIMARY KEY (id));
-- p1 takes part in c1; p2's participation was removed by an operator; p3's campaign is gone.
INSERT INTO campaign_prospect VALUES ('cp1', 'c1', 'p1', 'sent', '2024-03-01 08:00:00.000000');
UPDATE user SET signature_text = 'Già impostata' WHERE id = 'u2';
UPDATE user SET default_signature = 'Bruno' WHERE id = 'u2';
