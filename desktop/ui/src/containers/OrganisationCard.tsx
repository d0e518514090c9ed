import { useCallback, useEffect, useMemo, useState } from "react";
import { AuditLogCard, OrganisationCard } from "../components/settings";
import { fail } from "../state/ducks/toasts";
import {
  auditRecent,
  auditVerify,
  readPolicy,
  setAudit,
  teamApply,
  teamEnroll,
  teamLeave,
} from "../state/ducks/settings";
import { useDispatch } from "../state/store";
import type { AuditEntry, PolicyStatus } from "../types";
import { useToastFn } from "./toast";

// The organisation's policy and, below it, the audit log: the status read
// once and again after each change.
export function OrganisationCardContainer() {
  const dispatch = useDispatch();
  const toast = useToastFn();
  const [status, setStatus] = useState<PolicyStatus | null>(null);
  const reload = useCallback(async () => {
    try {
      setStatus(await dispatch(readPolicy()));
    } catch (e) {
      dispatch(fail(e));
    }
  }, [dispatch]);
  useEffect(() => {
    void reload();
  }, [reload]);
  const calls = useMemo(
    () => ({
      enroll: (organization: string, adminKey: string) => dispatch(teamEnroll(organization, adminKey)),
      apply: (signed: Parameters<typeof teamApply>[0]) => dispatch(teamApply(signed)),
      leave: () => dispatch(teamLeave()),
      reload,
    }),
    [dispatch, reload],
  );
  const audit = status && <AuditLogCardContainer status={status} reload={reload} />;
  return <OrganisationCard status={status} calls={calls} audit={audit} toast={toast} />;
}

// The newest 50 entries of the audit log, read again when it is switched.
export function AuditLogCardContainer({ status, reload }: { status: PolicyStatus; reload: () => Promise<void> }) {
  const dispatch = useDispatch();
  const toast = useToastFn();
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const list = useCallback(async () => {
    try {
      setEntries(await dispatch(auditRecent(50)));
    } catch {
      setEntries([]);
    }
  }, [dispatch]);
  const enabled = status.audit_enabled;
  // biome-ignore lint/correctness/useExhaustiveDependencies: the log is read again when it is switched on or off
  useEffect(() => {
    void list();
  }, [list, enabled]);
  const calls = useMemo(
    () => ({ list, setAudit: (on: boolean) => dispatch(setAudit(on)), verify: () => dispatch(auditVerify()) }),
    [dispatch, list],
  );
  return <AuditLogCard status={status} entries={entries} calls={calls} reload={reload} toast={toast} />;
}
